/*
 * Reads and writes typed preferences over a QSettings store whose values may come back as text,
 * whatever type was set. A getter first asks whether the key exists, then judges the stored
 * variant by its type and parses text where needed, returning none when nothing fits. Number
 * reading is shared through numberOf, so the bool, double and int getters accept the same
 * spellings. Setters store plain values, except that lists become JSON text which stringList
 * parses again.
 */
#include "base/app_settings.h"

#include "base/number_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QVariant>

#include <cmath>
#include <limits>

namespace morrowdale {

namespace {

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant& value) {
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

// A bool is deliberately not a number here: it gives none, so a stored true does not read as 1
// through doubleValue or intValue.
std::optional<double> numberOf(const QVariant& value) {
    if (isNumber(value)) return value.toDouble();
    if (isText(value)) return parseNumber(value.toString());
    return std::nullopt;
}

// Every element must be a string; one that is not makes the whole list unreadable.
std::optional<QStringList> stringsOf(const QVariantList& values) {
    QStringList strings;
    strings.reserve(values.size());
    for (const QVariant& element : values) {
        if (element.typeId() != QMetaType::QString) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QStringList> stringsOf(const QJsonArray& values) {
    QStringList strings;
    strings.reserve(values.size());
    for (const QJsonValue& element : values) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

// QSettings fallbacks stay on, as is Qt's default, so a key missing from the user's application
// file can still be found in the organization-wide or system-wide settings.
AppSettings::AppSettings()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morrowdale"),
                QStringLiteral("Morrowdale")) {}

bool AppSettings::contains(const QString& key) const {
    return settings_.contains(key);
}

void AppSettings::remove(const QString& key) {
    // QSettings also removes the keys grouped below this one, and an empty key removes everything
    // in the current group.
    settings_.remove(key);
}

void AppSettings::sync() {
    // Besides writing pending changes, this loads what other processes have changed in the file
    // meanwhile.
    settings_.sync();
}

std::optional<bool> AppSettings::boolValue(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    const QVariant value = settings_.value(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (isText(value)) {
        // The words are tried before numbers, since an INI file returns a stored bool as the text
        // "true" or "false".
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    }
    if (const auto number = numberOf(value)) return *number != 0.0;
    return std::nullopt;
}

std::optional<double> AppSettings::doubleValue(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    return numberOf(settings_.value(key));
}

std::optional<int> AppSettings::intValue(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    const auto number = numberOf(settings_.value(key));
    // The checks must precede the cast, because converting an out-of-range double to int is
    // undefined. 3.0 passes and 3.5 fails the trunc test; NaN fails it too, being unequal to
    // itself, while infinity passes it and is stopped by the range. Both int limits are exact as
    // doubles.
    if (!number || std::trunc(*number) != *number ||
        *number < double(std::numeric_limits<int>::min()) ||
        *number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(*number);
}

std::optional<QString> AppSettings::stringValue(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    const QVariant value = settings_.value(key);
    if (isText(value) || isNumber(value) || value.typeId() == QMetaType::Bool)
        return value.toString();
    return std::nullopt;
}

std::optional<QStringList> AppSettings::stringList(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    const QVariant value = settings_.value(key);
    // QSettings writes an empty list to its INI file as "@Invalid()".
    if (!value.isValid()) return QStringList();
    // A comma list in the INI file, such as a, b, is split by QSettings itself and arrives as this
    // type.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) return stringsOf(value.toList());
    if (!isText(value)) return std::nullopt;

    const QString text = value.toString();
    // Without this, empty text would fail to parse as JSON and end up as a list holding one empty
    // string.
    if (text.isEmpty()) return QStringList();
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Only a valid array takes this path, and one such as [1] then gives none instead of falling
    // back. Text that is not JSON, or is JSON of another kind, goes on to the one-element case.
    if (parseError.error == QJsonParseError::NoError && json.isArray())
        return stringsOf(json.array());
    // A list of one written by QSettings itself reads back as that one text.
    return QStringList{text};
}

void AppSettings::setBool(const QString& key, bool value) {
    settings_.setValue(key, value);
}

void AppSettings::setDouble(const QString& key, double value) {
    settings_.setValue(key, value);
}

void AppSettings::setInt(const QString& key, int value) {
    settings_.setValue(key, value);
}

void AppSettings::setString(const QString& key, const QString& value) {
    settings_.setValue(key, value);
}

void AppSettings::setStringList(const QString& key, const QStringList& value) {
    // An empty list is stored as the text [] and a single x as ["x"], so both come back through
    // the JSON branch of stringList.
    const QJsonDocument json(QJsonArray::fromStringList(value));
    settings_.setValue(key, QString::fromUtf8(json.toJson(QJsonDocument::Compact)));
}

} // namespace morrowdale
