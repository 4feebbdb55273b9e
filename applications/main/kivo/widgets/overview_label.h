#pragma once

// OverviewLabel: the interval plan over the overview animation: two columns, "WORK" and "REST",
// each with its length; each column lights up in turn in its accent colour. Calls need the GUI
// lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OverviewLabelColumnIdxWork = 0,
    OverviewLabelColumnIdxRest = 1,
    OverviewLabelColumnIdxMax = 2,
} OverviewLabelColumnIdx;

typedef struct OverviewLabel OverviewLabel;

OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);

/// Sets both lengths ("45m", "1h", "1:30") and plays the highlight of each column in turn.
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_mn, uint32_t rest_mn);

#ifdef __cplusplus
}
#endif
