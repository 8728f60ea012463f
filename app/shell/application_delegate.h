#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace morrowdale {

class AppEnvironment;
class MainWindow;

// What happens once the application has started: the automation hook that forgets the chosen
// language models (each forgotten key is announced as a provider-settings change), and the
// guarantee that a main window is on screen. The guarantee looks for a
// visible top-level window (raising the first one) every 0.1 s; 1.5 s after launch it builds a
// main window of its own, once, at 1100 × 720 centred on the screen. GUI thread only.
class ApplicationDelegate : public QObject {
    Q_OBJECT

  public:
    // `variable` reads the process environment (tests pass their own).
    explicit ApplicationDelegate(
        AppEnvironment& env,
        std::function<bool(const char*)> variableIsSet =
            [](const char* name) { return qEnvironmentVariableIsSet(name); },
        QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    void ensureMainWindow(QDeadlineTimer deadline);
    // The fallback window, made at most once.
    MainWindow* manualWindow() const { return manualWindow_; }
    static constexpr int kRetryMilliseconds = 100;
    static constexpr int kFallbackMilliseconds = 1500;

  signals:
    // The fallback window was made.
    void manualWindowCreated(morrowdale::MainWindow* window);

  private:
    void makeManualWindow();

    AppEnvironment& env_;
    std::function<bool(const char*)> variableIsSet_;
    QPointer<MainWindow> manualWindow_;
};

} // namespace morrowdale
