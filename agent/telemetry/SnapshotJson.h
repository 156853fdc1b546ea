#pragma once

#include "SystemSnapshot.h"

#include <QByteArray>

// One snapshot as a compact JSON object on one line: the field names as keys, in field order;
// rows with their six fields, an absent bundle path as null.
QByteArray snapshotJson(const SystemSnapshot& snapshot);
