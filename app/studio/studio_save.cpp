/*
 * Copies the studio's current render to a destination the user chose. The copy goes in chunks into
 * an atomic file, and only its commit puts the result in place. Each failure after the render
 * check reaches the user as the studio's message and the caller as the same text in the Outcome.
 */
#include "studio/studio_save.h"

#include "studio/studio_state.h"

#include "base/regular_file_open.h"
#include "bridge/qb_files.h"

#include <QFile>
#include <QFileInfo>

namespace morrowdale {

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

} // namespace

Outcome<> saveRenderAs(StudioState& studio, const QString& destination) {
    const auto render = studio.currentRender();
    if (!render)
        return Outcome<>::refused(Outcome<>::Refusal::unavailable, u"Nothing rendered to save."_qs);
    const auto fail = [&studio](const QString& text) {
        studio.setMessage(text);
        return Outcome<>::failed(text);
    };
    const QFileInfo source(render->url), target(destination);
    // Canonical paths see through links and relative parts. Both files must exist, since a missing
    // one has an empty canonical path and two of those would compare equal.
    if (target.exists() && source.exists() &&
        source.canonicalFilePath() == target.canonicalFilePath())
        return fail(u"Choose another file: that is the rendering itself."_qs);
    QFile in;
    if (auto opened = openRegularFile(in, render->url); !opened) return fail(opened.error().text);
    // Written beside the destination and renamed over it once whole; the user's own link is
    // followed, another user's never.
    QBAtomicFile file(QFile::encodeName(destination).toStdString());
    if (const auto created = file.create(); !created)
        return fail(QString::fromStdString(created.error().message));
    {
        QFile out;
        // The descriptor still belongs to `file`, which needs it for the commit, so closing `out`
        // must not close it.
        if (!out.open(file.descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return fail(out.errorString());
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(kCopyChunk);
            // An empty read alone is no failure; only together with an error does it end the copy.
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                return fail(in.errorString());
            if (out.write(chunk) != chunk.size()) return fail(out.errorString());
        }
        // QFile buffers writes, so the last bytes may fail only here. They must reach the
        // descriptor before the commit.
        if (!out.flush()) return fail(out.errorString());
    }
    if (const auto committed = file.commit(); !committed)
        return fail(QString::fromStdString(committed.error().message));
    studio.setMessage(u"Saved "_qs + target.fileName() + u"."_qs);
    return Outcome<>::done();
}

} // namespace morrowdale
