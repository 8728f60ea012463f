#pragma once

#include <QProxyStyle>

namespace morrowdale {

// The application's style over Fusion, with controls a user can read on the dark window. Fusion
// outlines check boxes and radio buttons in a shade of the window itself: here the box and the
// circle are outlined in a grey at 3:1 against the window, and a checked one is filled with the
// accent and marked in white. A button with the property "prominent" is filled flat with its
// palette's button colour, which its text was chosen to be read on.
class ReadableControlsStyle : public QProxyStyle {
  public:
    explicit ReadableControlsStyle(QStyle* base);
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace morrowdale
