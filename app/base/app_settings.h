#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace morrowdale {

// The user's preferences, kept by QSettings under "Morrowdale"/"Morrowdale" with the designed key
// names ("quillbarrow.mixcheck.hiddenKinds"). Callers decide what an absent key means, so every
// getter tells absent from present: none when the key is missing or its value does not read as
// the asked type, the value otherwise (a stored false stays false, a stored empty list stays
// empty).
//
// Lists are written as JSON text: the INI file QSettings keeps on Linux writes [] as "@Invalid()"
// and ["x"] as plain "x", so a list could not otherwise be told from a text or from nothing. Lists
// written in those older forms still read back (see `stringList`).
//
// Make one where it is needed (construction is cheap; every instance sees the same store); an
// instance belongs to the thread that uses it. Writes reach the file when the instance goes, or
// at `sync`.
class AppSettings {
  public:
    AppSettings();

    bool contains(const QString& key) const;
    void remove(const QString& key);
    void sync();

    // "true"/"false" (any case), or a number (non-zero is true).
    std::optional<bool> boolValue(const QString& key) const;
    // A number written with a decimal point, whatever the locale.
    std::optional<double> doubleValue(const QString& key) const;
    // A whole number in the range of int.
    std::optional<int> intValue(const QString& key) const;
    // A text or a number as text; a list is not a string.
    std::optional<QString> stringValue(const QString& key) const;
    // A list of texts. Read back: JSON text of an array of strings; the older forms (a plain text
    // as a one-element list, an empty value or "@Invalid()" as the empty list, a comma list).
    // None when absent or when the JSON array holds anything but strings.
    std::optional<QStringList> stringList(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setDouble(const QString& key, double value);
    void setInt(const QString& key, int value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);

  private:
    QSettings settings_;
};

} // namespace morrowdale
