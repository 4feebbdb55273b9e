#pragma once

// One-pole low-pass filter.

#ifdef __cplusplus
extern "C" {
#endif

/// alpha * prev_output + (1 - alpha) * input: alpha near 1 smooths more.
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
