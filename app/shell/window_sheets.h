#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace morrowdale {

class AppEnvironment;
class ExportDialog;
class TrackInfoEditor;

// The sheets that hang from the main window: the Export Audio sheet while the application
// state's `showExportDialog` is true, the Track Info sheet while `showMetadataEditor` is. Each
// opening builds a fresh sheet (window-modal over the window); the flag turning false closes and
// deletes it. GUI thread only.
class WindowSheets : public QObject {
    Q_OBJECT

  public:
    WindowSheets(AppEnvironment& env, QWidget* window);
    ~WindowSheets() override;

    // The open sheets; null while closed.
    ExportDialog* exportDialog() const;
    TrackInfoEditor* trackInfoEditor() const;

  private:
    void followExportFlag();
    void followMetadataFlag();

    AppEnvironment& env_;
    QWidget* window_;
    QPointer<ExportDialog> exportDialog_;
    QPointer<TrackInfoEditor> trackInfoEditor_;
};

} // namespace morrowdale
