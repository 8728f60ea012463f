#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace morrowdale {

// The application's About window: icon, name, version, copyright and licence, the libraries this
// build links with their licences, and a button that shows where the licence texts lie. One
// window at most: `AboutPanel::show` brings it forward or builds it; a closed window is never
// reused. Its position is remembered under "morrowdale.about".
class AboutWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 540;
    static constexpr int kHeight = 460;

    // `reveal` opens the folder of the licence texts (tests give their own).
    explicit AboutWindow(std::function<void(const QString& folder)> reveal = {},
                         QWidget* parent = nullptr);
    ~AboutWindow() override;

    // The folder of the licence texts: "Licenses" beside the executable (the build puts it
    // there), else the executable's own folder.
    static QString licencesFolder();

  private:
    std::function<void(const QString&)> reveal_;
};

namespace AboutPanel {
// Brings the one About window forward, building it when there is none.
AboutWindow* show();
// The window while it is open.
AboutWindow* current();
} // namespace AboutPanel

} // namespace morrowdale
