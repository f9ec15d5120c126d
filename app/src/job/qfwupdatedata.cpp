/*
 * Registers the job record with queue_handover so that it can be copied through queued signals.
 */
#include "qfwupdatedata.h"

#include "queue_handover.h"

void QFwUpdateData::register_meta_type() {
    queue_handover::register_type<QFwUpdateData>("QFwUpdateData");
}
