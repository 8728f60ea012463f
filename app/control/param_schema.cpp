/*
 * Judges a request's parameters against a command's schema and words the first fault found.
 * checkParams first looks for keys the schema does not name, then passes each given value to
 * checkValue, which calls itself for array items. Values are only judged, never converted, so the
 * parameters stay as the client sent them. When the schema or the parameters are not a JSON
 * object, nothing is checked.
 */
#include "control/param_schema.h"

#include "control/control_params.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// Enum values are short words; a long list is cut in what the error quotes.
constexpr size_t kMaxQuotedChoices = 12;

ControlError fault(const QString& name, const QString& what) {
    return ControlError::badParams(u"'"_qs + name + u"' "_qs + what);
}

QString numberText(double value) {
    // Fifteen significant digits keep a bound such as 0.1 readable, without the tail of its binary
    // form.
    return QString::number(value, 'g', 15);
}

QString choicesText(const json& choices) {
    QStringList words;
    for (const json& choice : choices) {
        // Tested before adding a word: 14 choices give 12 words and the ellipsis, exactly 12 give
        // no ellipsis.
        if (size_t(words.size()) == kMaxQuotedChoices) {
            words << u"…"_qs;
            break;
        }
        words << (choice.is_string() ? QString::fromStdString(choice.get<std::string>())
                                     : QString::fromStdString(choice.dump()));
    }
    return words.join(u", "_qs);
}

// The value as the readers take a number, or none.
std::optional<double> asNumber(const json& value) {
    // doubleParam looks a value up by key, so the value is wrapped in an object with one key.
    // Sharing that reader keeps this check and the later reading agreed on what a number is.
    return doubleParam(json{{"v", value}}, "v");
}

// Checks the type, then the allowed values, then the bounds. A type not listed here passes the
// first step, so a schema without "type" is still held to its "enum". The bounds apply only where
// `number` was set, that is for "number" and "integer".
std::optional<ControlError> checkValue(const QString& name, const json& schema, const json& value) {
    const std::string type = schema.value("type", std::string());
    std::optional<double> number;
    if (type == "string") {
        if (!value.is_string()) return fault(name, u"must be a string"_qs);
    } else if (type == "number" || type == "integer") {
        number = asNumber(value);
        if (!number) return fault(name, u"must be a number"_qs);
        if (!std::isfinite(*number)) return fault(name, u"must be a finite number"_qs);
        // 3.0 passes as a whole number, 3.5 does not.
        if (type == "integer" && *number != std::trunc(*number))
            return fault(name, u"must be a whole number"_qs);
    } else if (type == "boolean") {
        if (!value.is_boolean() && !value.is_number())
            return fault(name, u"must be true or false"_qs);
    } else if (type == "object") {
        if (!value.is_object()) return fault(name, u"must be an object"_qs);
    } else if (type == "array") {
        if (!value.is_array()) return fault(name, u"must be an array"_qs);
        // Each item is checked in full against the "items" schema, and the fault names its place:
        // the third item of "ids" is "ids[2]".
        if (const auto items = schema.find("items"); items != schema.end())
            for (size_t i = 0; i < value.size(); ++i)
                if (auto bad =
                        checkValue(name + u"["_qs + QString::number(i) + u"]"_qs, *items, value[i]))
                    return bad;
    }
    if (const auto choices = schema.find("enum"); choices != schema.end()) {
        // Compares the JSON value as given, not the number read from it. With 2 in the list, 2.0
        // matches, but the text "2" does not, although it passes as a number above.
        if (std::find(choices->begin(), choices->end(), value) == choices->end())
            return fault(name, u"must be one of: "_qs + choicesText(*choices));
    }
    if (number) {
        // Both bounds are inclusive: with a minimum of 1, the value 1 passes.
        if (const auto low = schema.find("minimum");
            low != schema.end() && low->is_number() && *number < low->get<double>())
            return fault(name, u"must be at least "_qs + numberText(low->get<double>()));
        if (const auto high = schema.find("maximum");
            high != schema.end() && high->is_number() && *number > high->get<double>())
            return fault(name, u"must be at most "_qs + numberText(high->get<double>()));
    }
    return std::nullopt;
}

// The schema without its allowed values, its items' included: what the value must be but for them.
json withoutChoices(json schema) {
    // `schema` is a copy, so the published one keeps its "enum". Only the first level of "items"
    // is stripped.
    schema.erase("enum");
    if (auto items = schema.find("items"); items != schema.end() && items->is_object())
        items->erase("enum");
    return schema;
}

} // namespace

std::optional<ControlError> checkParams(const json& properties,
                                        const std::vector<std::string>& required,
                                        const json& params,
                                        const std::map<std::string, QString>& refusals) {
    if (!properties.is_object() || !params.is_object()) return std::nullopt;
    // A key the command does not take is most often a typo: naming it saves a script author
    // from wondering why the value had no effect.
    for (const auto& [key, value] : params.items()) {
        // Unknown names are looked for before any value is checked, so a misspelt key is reported
        // ahead of a bad value elsewhere.
        if (properties.contains(key)) continue;
        QStringList names;
        for (const auto& [name, schema] : properties.items()) names << QString::fromStdString(name);
        return fault(QString::fromStdString(key),
                     names.isEmpty()
                         ? u"is not a parameter; this command takes none"_qs
                         : u"is not a parameter; this command takes: "_qs + names.join(u", "_qs));
    }
    for (const auto& [key, schema] : properties.items()) {
        const auto given = params.find(key);
        // An absent parameter passes even when it is required; `required` only decides how a null
        // is treated. A null for a required one goes on to checkValue, where each of the listed
        // types turns it down.
        if (given == params.end()) continue;
        const bool isRequired = std::find(required.begin(), required.end(), key) != required.end();
        if (given->is_null() && !isRequired) continue;
        if (auto bad = checkValue(QString::fromStdString(key), schema, *given)) {
            // The command's own words are used only when the value would pass without the "enum".
            // If a text must be "cut" or "shift", "trim" gets those words, while the number 5
            // still gets "must be a string".
            const auto own = refusals.find(key);
            if (own != refusals.end() &&
                !checkValue(QString::fromStdString(key), withoutChoices(schema), *given))
                return ControlError::badParams(own->second);
            return bad;
        }
    }
    return std::nullopt;
}

} // namespace morrowdale
