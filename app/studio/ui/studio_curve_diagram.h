#pragma once

#include <QWidget>

#include <string>

namespace morrowdale::studioui {

// A small picture of a fader curve: the level of a deck over the length of its fade, left to
// right; blue rising for an incoming curve, orange falling for an outgoing one. 85 × 26 points.
class StudioCurveDiagram : public QWidget {
    Q_OBJECT

  public:
    explicit StudioCurveDiagram(bool outgoing, QWidget* parent = nullptr);
    void setShape(const std::string& shape);
    const std::string& shape() const { return shape_; }

    // The progress 0…1 of a shape at relative time e in 0…1.
    static double level(const std::string& shape, double e);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string shape_ = "s";
    bool outgoing_;
};

} // namespace morrowdale::studioui
