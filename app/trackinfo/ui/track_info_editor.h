#pragma once

#include "base/track_metadata.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morrowdale {

class AudioDocument;
class ArtworkWell;

// The Track Info sheet: the seven tags and the cover art of the loaded track. It copies the
// application state's tags once when it is built; Save writes one complete new value back (texts
// trimmed of surrounding white space, artwork as it stands) and closes, Cancel closes writing
// nothing. Artwork the user picks is kept as PNG bytes: a PNG file byte for byte, any other image
// re-encoded as PNG at its own pixel size; a file that cannot be read or decoded clears it.
// GUI thread only.
class TrackInfoEditor : public QDialog {
    Q_OBJECT

  public:
    // Shows a file chooser for images; none when cancelled.
    using ArtworkChooser = std::function<std::optional<QString>()>;

    TrackInfoEditor(AudioDocument& document, const TrackMetadata& metadata,
                    QWidget* parent = nullptr);

    void setArtworkChooser(ArtworkChooser chooser) { chooseFile_ = std::move(chooser); }
    const std::optional<QByteArray>& artworkPNG() const { return artworkPNG_; }

    void save();
    void cancel();
    void chooseArtwork();
    void removeArtwork();

    // The bytes to keep for the file at `path`: none when it cannot be read or decoded.
    static std::optional<QByteArray> artworkFromFile(const QString& path);
    // `image` encoded as a PNG file; none when encoding fails.
    static std::optional<QByteArray> pngData(const QImage& image);

  protected:
    void reject() override;

  private:
    QLineEdit* field(const QString& id, const QString& text);
    void showArtworkNote(const QString& text);
    void setArtwork(std::optional<QByteArray> bytes);

    AudioDocument& document_;
    ArtworkChooser chooseFile_;
    std::optional<QByteArray> artworkPNG_;
    QLabel* artworkNote_ = nullptr;
    QLineEdit* title_;
    QLineEdit* artist_;
    QLineEdit* album_;
    QLineEdit* genre_;
    QLineEdit* year_;
    QLineEdit* track_;
    QLineEdit* comment_;
    ArtworkWell* well_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace morrowdale
