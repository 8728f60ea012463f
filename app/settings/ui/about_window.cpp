#include "settings/ui/about_window.h"

#include "base/app_logger.h"
#include "settings/about_content.h"
#include "settings/ui/form_parts.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

constexpr int kInset = 20;
constexpr int kIconSize = 64;
constexpr int kIconRadius = 14;
const QString kGeometryKey = u"morrowdale.about"_qs;

QPointer<AboutWindow> sharedWindow;

// The application's icon on a rounded square: the waveform symbol in the accent colour.
QPixmap roundedIcon() {
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(int(kIconSize * ratio), int(kIconSize * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSize, kIconSize), kIconRadius, kIconRadius);
    p.fillPath(clip, QColor(0x1c, 0x1c, 0x2e));
    const QPixmap symbol = appIconPixmap(AppIcon::waveform, colors::accent(), 40);
    p.drawPixmap(QRect(12, 12, 40, 40), symbol);
    return pixmap;
}

QWidget* creditCell(const about::Credit& credit, QWidget* parent) {
    using namespace settingsui;
    auto* cell = new QWidget(parent);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    QFont nameFont = fonts::caption();
    nameFont.setBold(true);
    row->addWidget(label(credit.name, nameFont, colors::primaryText(), cell));
    row->addWidget(label(u"("_qs + credit.licence + u")"_qs, fonts::caption2(),
                         colors::secondaryText(), cell));
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(label(credit.holder, fonts::caption2(), colors::secondaryText(), cell));
    return cell;
}

} // namespace

AboutWindow::AboutWindow(std::function<void(const QString&)> reveal, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      reveal_(std::move(reveal)) {
    using namespace settingsui;
    if (!reveal_)
        reveal_ = [](const QString& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    setObjectName(u"quillbarrow.about"_qs);
    setWindowTitle(u"About Morrowdale"_qs);
    setFixedSize(kWidth, kHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setObjectName(u"quillbarrow.about.icon"_qs);
    icon->setPixmap(roundedIcon());
    icon->setFixedSize(kIconSize, kIconSize);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QFont title = fonts::title2();
    title.setWeight(QFont::DemiBold);
    titles->addWidget(label(u"Morrowdale"_qs, title, colors::primaryText(), this));
    QLabel* version = label(AppLogger::appVersionString(), fonts::mono(fonts::caption()),
                            colors::secondaryText(), this);
    version->setObjectName(u"quillbarrow.about.version"_qs);
    titles->addWidget(version);
    QLabel* copyright = label(about::copyrightLine(QDate::currentDate().year()), fonts::caption(),
                              colors::secondaryText(), this);
    copyright->setObjectName(u"quillbarrow.about.copyright"_qs);
    titles->addWidget(copyright);
    QLabel* licence =
        wrappingLabel(about::licenceLine(), fonts::caption(), colors::secondaryText(), this);
    licence->setObjectName(u"quillbarrow.about.licence"_qs);
    titles->addWidget(licence);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color: rgba(255,255,255,40);"_qs);
    column->addWidget(divider);

    auto* components = new QVBoxLayout;
    components->setSpacing(6);
    components->addWidget(
        label(u"Third-party components"_qs, headline(), colors::primaryText(), this));
    auto* grid = new QGridLayout;
    grid->setObjectName(u"quillbarrow.about.credits"_qs);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(12);
    const QList<about::Credit>& credits = about::credits();
    for (qsizetype i = 0; i < credits.size(); ++i)
        grid->addWidget(creditCell(credits[i], this), int(i / 2), int(i % 2),
                        Qt::AlignTop | Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    components->addLayout(grid);
    column->addLayout(components);

    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* licences = new QPushButton(u"View licenses…"_qs, this);
    licences->setObjectName(u"quillbarrow.about.licenses"_qs);
    connect(licences, &QPushButton::clicked, this, [this] { reveal_(licencesFolder()); });
    buttons->addWidget(licences);
    buttons->addStretch(1);
    column->addLayout(buttons);

    const QByteArray saved = QSettings().value(kGeometryKey).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        if (const QScreen* screen = QApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

AboutWindow::~AboutWindow() {
    QSettings().setValue(kGeometryKey, saveGeometry());
}

QString AboutWindow::licencesFolder() {
    const QString beside = QCoreApplication::applicationDirPath() + u"/Licenses"_qs;
    if (QFileInfo(beside).isDir()) return beside;
    return QCoreApplication::applicationDirPath();
}

namespace AboutPanel {

AboutWindow* show() {
    if (!sharedWindow) {
        sharedWindow = new AboutWindow;
        sharedWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    sharedWindow->show();
    sharedWindow->raise();
    sharedWindow->activateWindow();
    return sharedWindow;
}

AboutWindow* current() {
    return sharedWindow;
}

} // namespace AboutPanel

} // namespace morrowdale
