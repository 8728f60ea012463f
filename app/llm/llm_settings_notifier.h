#pragma once

#include <QObject>

namespace morrowdale {

// The two notifications of the provider settings, process-wide. "Did change" follows every change
// of the selection, a tool switch, a stored or removed key and a stored model: the router empties
// its HTTP conversations and the application state checks readiness again. "Did validate key"
// follows a key or tool that passed its connection check. Signals are emitted on the posting
// thread; receivers that connect directly run there, as the router does.
class LLMSettingsNotifier : public QObject {
    Q_OBJECT
  public:
    static LLMSettingsNotifier& shared();

    void postDidChange() { emit didChange(); }
    void postDidValidateKey() { emit didValidateKey(); }

  signals:
    void didChange();
    void didValidateKey();

  private:
    LLMSettingsNotifier() = default;
};

} // namespace morrowdale
