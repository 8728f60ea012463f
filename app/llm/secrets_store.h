#pragma once

#include "base/result.h"

#include <QString>

#include <memory>
#include <optional>

namespace morrowdale {

// Where API keys live: an account name ("anthropic", "openai", "google") maps to one secret text.
// Operations are synchronous and complete (load, change, write) on every call; nothing is cached,
// so a read sees the latest write of any process. Safe on any thread; writes come from the
// settings window only.
class SecretBackend {
  public:
    virtual ~SecretBackend() = default;
    // The stored secret (an empty one stays empty; callers treat it as no key), or none.
    virtual std::optional<QString> read(const QString& account) const = 0;
    // Stores `secret` under `account`; a failure says why the file could not be written.
    virtual Result<void, Failure> write(const QString& account, const QString& secret) = 0;
    // Removes the account's entry, and the file with its last entry.
    virtual Result<void, Failure> remove(const QString& account) = 0;
};

// All secrets of one service in one JSON object file, "<service with / as _>.json", in the folder
// named by "QUILLBARROW_TEST_SECRETS_DIR" or else "Morrowdale/secrets" in the application data
// folder. The folder is made owner-only (0700); the file is written to a new owner-only (0600)
// temporary file that then replaces the old one, so it is never readable by others, not even for
// a moment, and a reader sees the old or the new content whole. Members that are not strings are
// kept as they are. A file that exists but cannot be read as a JSON object is never written over:
// the write fails and says so, so that keys a person could still recover are not lost.
class FileSecretBackend : public SecretBackend {
  public:
    explicit FileSecretBackend(QString service);

    std::optional<QString> read(const QString& account) const override;
    Result<void, Failure> write(const QString& account, const QString& secret) override;
    Result<void, Failure> remove(const QString& account) override;

    const QString& service() const { return service_; }
    // The folder and the file as they are for this process now.
    static QString folderPath();
    // Narrows an existing secrets folder of ours to the owner (0700) and the files in it (0600),
    // whichever provider is selected: run at launch, so keys stored by an earlier version or put
    // there by hand are not left readable while no API provider reads them.
    static void narrowStoredSecrets();
    QString filePath() const;

  private:
    QString service_;
};

// A service name paired with its back end. Copies share the back end (and so the files).
struct KeychainStore {
    QString service;
    std::shared_ptr<SecretBackend> backend;

    std::optional<QString> read(const QString& account) const { return backend->read(account); }
    Result<void, Failure> write(const QString& account, const QString& secret) const {
        return backend->write(account, secret);
    }
    Result<void, Failure> remove(const QString& account) const { return backend->remove(account); }

    // The application's store: service "com.fernquist.Morrowdale.llm" on a file back end.
    static const KeychainStore& defaultStore();
};

} // namespace morrowdale
