#pragma once

// Every animation's duration passes through one scale: 1 in the application, 0 in the tests,
// where an animation then ends as soon as it starts and nothing waits for one.
class Animations {
public:
    static double durationScale();
    static void setDurationScale(double scale);
    // `milliseconds` under the scale; 0 means: jump to the end instead of animating.
    static int duration(int milliseconds);
};
