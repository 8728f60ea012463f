#pragma once

#include "studio/studio_state.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace morrowdale::studioui {

class NumberField;
class Stepper;
class StudioCurveDiagram;

// The grid of transition controls, one row per stage in the order the stages happen: both decks,
// lead-in, B enters, bass swap, A leaves, tail, and a closing note. It keeps no state: every
// control shows a field of the transition settings and writes them all back.
class StudioControls : public QWidget {
    Q_OBJECT

  public:
    explicit StudioControls(StudioState& studio, QWidget* parent = nullptr);

  private:
    void refresh();
    // Stores `spec` changed by `edit`.
    template <typename Edit> void change(Edit edit) {
        TransitionSpec spec = studio_.spec();
        edit(spec);
        studio_.setSpec(std::move(spec));
    }

    StudioState& studio_;
    NumberField* bpm_;
    QCheckBox* keylock_;
    Stepper* lead_;
    QCheckBox* sourceStart_;
    NumberField* sourceField_;
    QLabel* sourceUnit_;
    QComboBox* inCurve_;
    Stepper* inPhrases_;
    QLabel* inLevelText_;
    QSlider* inLevel_;
    StudioCurveDiagram* inDiagram_;
    Stepper* swap_;
    QLabel* bLevelText_;
    QSlider* bLevel_;
    QLabel* aLevelText_;
    QSlider* aLevel_;
    QPushButton* reduceBass_;
    QPushButton* cutLow_;
    NumberField* freq_;
    NumberField* gain_;
    QLabel* gainNote_;
    QComboBox* outCurve_;
    Stepper* outPhrases_;
    StudioCurveDiagram* outDiagram_;
    Stepper* tail_;
};

} // namespace morrowdale::studioui
