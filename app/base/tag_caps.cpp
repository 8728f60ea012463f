/*
 * Caps a track's tags: a text over the character limit is cut, a cover over the byte limit is
 * dropped, and each change is noted as a phrase for the user. The caller gets the capped tags
 * together with these phrases, which can then be joined into one message.
 */
#include "base/tag_caps.h"

#include <QLocale>

#include <array>
#include <utility>

namespace morrowdale {

namespace {

constexpr double kBytesPerMB = 1e6;

QString megabytes(qsizetype bytes) {
    return QLocale::c().toString(double(bytes) / kBytesPerMB, 'f', 1) + u" MB"_qs;
}

QString characters(qsizetype count) {
    return QLocale(QLocale::English).toString(count) + u" characters"_qs; // "1,024"
}

// Cuts `text` to at most `limit` characters (code points), never between the halves of one.
bool cutText(QString& text, qsizetype limit) {
    if (text.size() <= limit) return false; // UTF-16 units ≥ code points
    qsizetype units = 0;
    // A surrogate pair is one character but two units. With a limit of 2, a letter, an emoji and a
    // letter (4 units) stop at unit 3, which keeps the emoji whole.
    for (qsizetype points = 0; units < text.size() && points < limit; ++points)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    // 600 emoji are 1,200 units but only 600 characters: the loop reaches the end and nothing is
    // cut.
    if (units >= text.size()) return false;
    text.truncate(units);
    return true;
}

} // namespace

CappedTags capTrackMetadata(TrackMetadata tags) {
    CappedTags out;
    // The pointers reach into the by-value parameter, so texts are cut in place and `tags` may be
    // moved out only after the loop.
    const std::array<std::pair<const char16_t*, QString*>, 7> texts{{
        {u"title", &tags.title},
        {u"artist", &tags.artist},
        {u"album", &tags.album},
        {u"genre", &tags.genre},
        {u"comment", &tags.comment},
        {u"year", &tags.year},
        {u"track number", &tags.trackNumber},
    }};
    for (const auto& [name, text] : texts)
        if (cutText(*text, kMaxTagTextCharacters))
            out.changes << QString::fromUtf16(name) + u" cut to "_qs +
                               characters(kMaxTagTextCharacters);
    if (tags.artworkPNG && tags.artworkPNG->size() > kMaxCoverArtBytes) {
        out.changes << u"cover art left out ("_qs + megabytes(tags.artworkPNG->size()) +
                           u"; at most "_qs + megabytes(kMaxCoverArtBytes) + u")"_qs;
        tags.artworkPNG.reset();
    }
    out.tags = std::move(tags);
    return out;
}

QString tagCapMessage(const QStringList& changes) {
    return u"Track info too long for a tag: "_qs + changes.join(u"; "_qs) + u"."_qs;
}

QString coverTooLargeMessage(qsizetype bytes) {
    return u"Artwork of "_qs + megabytes(bytes) + u" is too large for a tag (at most "_qs +
           megabytes(kMaxCoverArtBytes) + u")."_qs;
}

} // namespace morrowdale
