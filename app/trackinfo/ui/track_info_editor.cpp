/*
 * Builds and runs the dialog that edits a track's texts and its cover picture. The constructor
 * fills the fields from a metadata value, wires the buttons and ends with setArtwork, which
 * changes the stored bytes, the preview and the Remove button together. A picked file passes
 * through chooseFile_, artworkFromFile and a size check before it gets there. The document's tags
 * stay untouched until save gathers the fields into a fresh value. Both save and cancel finish by
 * clearing the document's show-editor flag; neither hides the dialog itself.
 */
#include "trackinfo/ui/track_info_editor.h"

#include "base/tag_caps.h"
#include "document/audio_document.h"
#include "theme/app_style.h"
#include "theme/sheet_parts.h"
#include "trackinfo/track_info_values.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

using sheet::kInset;
using sheet::kRowSpacing;

constexpr int kColumnGap = 20;
constexpr int kLabelWidth = 64;
constexpr int kNarrowFieldWidth = 60;
// The column is 20 wider than the well, so the centred preview keeps 10 on either side.
constexpr int kArtworkColumnWidth = 160;
constexpr int kWellSize = 140;
constexpr qreal kWellCorner = 6;

} // namespace

// The 140-point preview of the artwork: the image filling the square (cut to it), or the photo
// symbol and "No artwork" when there is none or its bytes do not decode.
class ArtworkWell : public QWidget {
  public:
    explicit ArtworkWell(QWidget* parent) : QWidget(parent) {
        setObjectName(u"quillbarrow.trackInfo.artworkWell"_qs);
        setFixedSize(kWellSize, kWellSize);
    }
    // Decodes once here, so painting only has to scale. Bytes that do not decode give a null
    // image, which paints the same as no artwork.
    void setBytes(const std::optional<QByteArray>& bytes) {
        image_ = bytes ? QImage::fromData(*bytes) : QImage();
        update();
    }
    // False also when bytes are stored but could not be decoded, so it is no test for whether the
    // editor holds artwork.
    bool showsImage() const { return !image_.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kWellCorner, kWellCorner);
        // The tint lies under the placeholder, and also under the image, where it shows through
        // transparent pixels.
        p.fillPath(shape, colors::withOpacity(colors::secondaryText(), 0.12));
        if (!image_.isNull()) {
            p.setClipPath(shape);
            // Scales to cover the square and centres the overhang. A 400×200 image in the 140 well
            // becomes 280×140 and starts at x = (140 − 280) / 2 = −70, so the clip path cuts 70
            // from each side.
            const QSize filled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target((width() - filled.width()) / 2, (height() - filled.height()) / 2,
                               filled.width(), filled.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, image_);
            return;
        }
        const QColor tertiary = colors::withOpacity(colors::secondaryText(), 0.6);
        p.setPen(QPen(tertiary, 1.5));
        // Sits above the centre to leave room for the caption: in the 140 well it spans y 46 to
        // 68, and the text box below spans 72 to 92.
        const QRectF photo(width() / 2.0 - 15, height() / 2.0 - 24, 30, 22);
        p.drawRoundedRect(photo, 3, 3);
        p.drawEllipse(QPointF(photo.left() + 9, photo.top() + 7), 3, 3);
        // The path stays open and no brush is set, so only the line of the two peaks is drawn.
        QPainterPath hill;
        hill.moveTo(photo.left() + 2, photo.bottom() - 2);
        hill.lineTo(photo.left() + 12, photo.top() + 11);
        hill.lineTo(photo.left() + 19, photo.bottom() - 6);
        hill.lineTo(photo.left() + 23, photo.top() + 13);
        hill.lineTo(photo.right() - 2, photo.bottom() - 2);
        p.drawPath(hill);
        p.setFont(fonts::caption());
        p.drawText(QRectF(0, photo.bottom() + 4, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   u"No artwork"_qs);
    }

  private:
    QImage image_;
};

// Reads the metadata only during construction. The document is kept by reference and must outlive
// the dialog.
TrackInfoEditor::TrackInfoEditor(AudioDocument& document, const TrackMetadata& metadata,
                                 QWidget* parent)
    : QDialog(parent), document_(document), artworkPNG_(metadata.artworkPNG) {
    setObjectName(u"quillbarrow.trackInfo.dialog"_qs);
    setWindowTitle(u"Track Info"_qs);
    setFixedWidth(sheet::kWidth);
    // The default chooser; setArtworkChooser can replace it. Qt reports a cancelled dialog as an
    // empty path, which becomes nullopt here so that chooseArtwork can tell it from a choice.
    chooseFile_ = [this]() -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(
            this, u"Choose Artwork"_qs, {},
            u"PNG images (*.png);;JPEG images (*.jpg *.jpeg);;Images (*.png *.jpg *.jpeg *.bmp "
            "*.gif *.webp *.tif *.tiff)"_qs);
        if (path.isEmpty()) return std::nullopt;
        return path;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sheet::title(u"Track Info"_qs, this));
    column->addWidget(sheet::divider(this));

    auto* form = new QWidget(this);
    auto* formRow = new QHBoxLayout(form);
    formRow->setContentsMargins(kInset, kInset, kInset, kInset);
    formRow->setSpacing(kColumnGap);
    auto* fields = new QVBoxLayout;
    fields->setSpacing(kRowSpacing);
    // Builds one labelled line. Label and field start as children of the dialog and move under the
    // form once the returned layout is added to it. A narrow field keeps its fixed width and a
    // stretch takes the rest of the line.
    auto row = [this](const QString& name, QLineEdit* edit, bool narrow) {
        auto* line = new QHBoxLayout;
        line->setSpacing(kRowSpacing);
        auto* label = new QLabel(name + u":"_qs, this);
        // 64 points, or the widest label where the font needs more.
        label->setFixedWidth(sheet::labelColumnWidth(label, kLabelWidth, {u"Comment:"_qs}));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(label);
        if (narrow) {
            edit->setFixedWidth(kNarrowFieldWidth);
            line->addWidget(edit);
            line->addStretch(1);
        } else {
            line->addWidget(edit, 1);
        }
        return line;
    };
    // The fields are created in the order they are shown, since Qt's default Tab order follows
    // creation.
    title_ = field(u"quillbarrow.trackInfo.title"_qs, metadata.title);
    artist_ = field(u"quillbarrow.trackInfo.artist"_qs, metadata.artist);
    album_ = field(u"quillbarrow.trackInfo.album"_qs, metadata.album);
    genre_ = field(u"quillbarrow.trackInfo.genre"_qs, metadata.genre);
    year_ = field(u"quillbarrow.trackInfo.year"_qs, metadata.year);
    track_ = field(u"quillbarrow.trackInfo.track"_qs, metadata.trackNumber);
    comment_ = field(u"quillbarrow.trackInfo.comment"_qs, metadata.comment);
    fields->addLayout(row(u"Title"_qs, title_, false));
    fields->addLayout(row(u"Artist"_qs, artist_, false));
    fields->addLayout(row(u"Album"_qs, album_, false));
    fields->addLayout(row(u"Genre"_qs, genre_, false));
    auto* yearAndTrack = new QHBoxLayout;
    yearAndTrack->setSpacing(kRowSpacing);
    yearAndTrack->addLayout(row(u"Year"_qs, year_, true));
    yearAndTrack->addLayout(row(u"Track"_qs, track_, true));
    fields->addLayout(yearAndTrack);
    fields->addLayout(row(u"Comment"_qs, comment_, false));
    fields->addStretch(1);
    formRow->addLayout(fields, 1);

    auto* artwork = new QWidget(form);
    artwork->setFixedWidth(kArtworkColumnWidth);
    auto* artworkColumn = new QVBoxLayout(artwork);
    artworkColumn->setContentsMargins(0, 0, 0, 0);
    artworkColumn->setSpacing(8);
    artworkColumn->addWidget(sheet::caption(u"Artwork"_qs, artwork), 0, Qt::AlignHCenter);
    well_ = new ArtworkWell(artwork);
    artworkColumn->addWidget(well_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* choose = new QPushButton(u"Choose…"_qs, artwork);
    choose->setObjectName(u"quillbarrow.trackInfo.chooseArtwork"_qs);
    // Push buttons in a QDialog are auto-default, so Return in a text field could press one of
    // them. Turning this off here and on Remove keeps Return from opening the chooser or dropping
    // the artwork.
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &TrackInfoEditor::chooseArtwork);
    remove_ = new QPushButton(u"Remove"_qs, artwork);
    remove_->setObjectName(u"quillbarrow.trackInfo.removeArtwork"_qs);
    remove_->setAutoDefault(false);
    connect(remove_, &QPushButton::clicked, this, &TrackInfoEditor::removeArtwork);
    buttons->addWidget(choose);
    buttons->addWidget(remove_);
    artworkColumn->addLayout(buttons);
    artworkNote_ = new QLabel(artwork);
    artworkNote_->setObjectName(u"quillbarrow.trackInfo.artworkNote"_qs);
    artworkNote_->setWordWrap(true);
    // A hidden label takes no room in the column; showArtworkNote brings it up when there is
    // something to say.
    artworkNote_->hide();
    artworkColumn->addWidget(artworkNote_);
    artworkColumn->addStretch(1);
    formRow->addWidget(artwork, 0, Qt::AlignTop);
    column->addWidget(form);
    column->addWidget(sheet::divider(this));

    const sheet::ButtonRow closing = sheet::buttonRow(
        u"Save"_qs, u"quillbarrow.trackInfo.cancel"_qs, u"quillbarrow.trackInfo.save"_qs, this);
    connect(closing.cancel, &QPushButton::clicked, this, &TrackInfoEditor::cancel);
    connect(closing.confirm, &QPushButton::clicked, this, &TrackInfoEditor::save);
    column->addWidget(closing.row);
    // Comes last because it uses well_ and remove_. The argument is a copy of the member, so
    // moving it back into the same member is sound.
    setArtwork(artworkPNG_);
}

QLineEdit* TrackInfoEditor::field(const QString& id, const QString& text) {
    auto* edit = new QLineEdit(this);
    // Typing or pasting stops at what a tag holds.
    edit->setMaxLength(int(kMaxTagTextCharacters));
    // The length limit is set before the text, so it also holds for text loaded from the metadata.
    edit->setText(text);
    edit->setObjectName(id);
    return edit;
}

// Takes the bytes by value and moves them in; nullopt clears. Remove follows the presence of
// bytes, not whether they decode, so artwork that only shows the placeholder can still be removed.
void TrackInfoEditor::setArtwork(std::optional<QByteArray> bytes) {
    artworkPNG_ = std::move(bytes);
    well_->setBytes(artworkPNG_);
    remove_->setEnabled(artworkPNG_.has_value());
}

// Starts from a default value and fills it from the widgets, so it carries nothing over from the
// metadata given at construction. The tags are handed over before the editor is told to close.
void TrackInfoEditor::save() {
    TrackMetadata typed;
    typed.title = title_->text();
    typed.artist = artist_->text();
    typed.album = album_->text();
    typed.genre = genre_->text();
    typed.year = year_->text();
    typed.trackNumber = track_->text();
    typed.comment = comment_->text();
    typed.artworkPNG = artworkPNG_;
    document_.setTrackMetadata(trackinfo::trimmedForSave(typed));
    document_.setShowMetadataEditor(false);
}

void TrackInfoEditor::cancel() {
    document_.setShowMetadataEditor(false);
}

// QDialog calls this for Escape and for closing the window, so both take the same path as the
// Cancel button. The base version is not called.
void TrackInfoEditor::reject() {
    cancel();
}

// A cancelled choice changes nothing. Otherwise the size check applies to the bytes that would be
// stored, after any conversion to PNG, so a small JPEG can be refused when its PNG form exceeds
// the limit. A size equal to the limit passes.
void TrackInfoEditor::chooseArtwork() {
    const auto path = chooseFile_();
    if (!path) return;
    std::optional<QByteArray> bytes = artworkFromFile(*path);
    // A picture too large for a tag is refused and the artwork shown stays.
    if (bytes && bytes->size() > kMaxCoverArtBytes) {
        showArtworkNote(coverTooLargeMessage(bytes->size()));
        return;
    }
    // An empty text hides the note left by an earlier refusal.
    showArtworkNote(QString());
    setArtwork(std::move(bytes));
}

void TrackInfoEditor::showArtworkNote(const QString& text) {
    artworkNote_->setText(text);
    artworkNote_->setVisible(!text.isEmpty());
}

void TrackInfoEditor::removeArtwork() {
    setArtwork(std::nullopt);
}

std::optional<QByteArray> TrackInfoEditor::artworkFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so the error state decides; without this
    // check a cut-off file could be taken for a complete one.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // A PNG is kept as it came, every chunk included.
    if (trackinfo::hasPNGSignature(bytes)) return bytes;
    QImage image;
    // No format is named, so Qt detects it from the content and the file's extension plays no
    // part.
    if (!image.loadFromData(bytes)) return std::nullopt;
    return pngData(image);
}

std::optional<QByteArray> TrackInfoEditor::pngData(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    // The buffer writes straight into png, which is declared first and so outlives it.
    QBuffer buffer(&png);
    // The device has to be open before the image can be saved to it; the short-circuit keeps that
    // order and turns either failure into nullopt.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

} // namespace morrowdale
