#include "qfwupdatedata.h"

void QFwUpdateData::register_meta_type() {
    qRegisterMetaType<QFwUpdateData>("QFwUpdateData");
}
