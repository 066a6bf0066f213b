// The mouse wheel changes a setting only in a control the user has put the
// keyboard focus into; over any other control it scrolls the panel (the
// nearest scroll area) the control lies in, as if the control were not there.
//
// One filter on the application guards every window: spin and number boxes,
// choice lists, sliders and track bars, tab bars, the angle button, check
// boxes and other buttons, and any widget marked with SetWheelGuarded. The
// filter also takes the wheel-focus bit from these controls when they are
// polished, so the wheel itself never gives a control the focus that the
// guard asks for; a control keeps taking the focus from a click or the Tab
// key.
#pragma once

class QWidget;

// Installs the guard on the running application, once; later calls, and
// calls without a widget application, do nothing. The controls of this
// library call it when they are created, and it runs when the application
// starts.
void InstallWheelGuard();

// Marks a control of its own kind as one whose value the wheel may change.
void SetWheelGuarded(QWidget* W);

// The guarded control that a wheel event delivered to Target would reach
// (Target itself or the control it is part of), or nullptr when the event
// belongs to no guarded control (a scroll area, a list, the picture).
QWidget* WheelGuardedControl(QWidget* Target);
