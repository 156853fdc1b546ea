#pragma once

#include "HostFigures.h"
#include "SystemSnapshot.h"

#include <QByteArray>

// One snapshot as a compact JSON object on one line: the field names as keys, in field order;
// rows with their six fields, an absent bundle path as null.
QByteArray snapshotJson(const SystemSnapshot& snapshot);

// The same object with the machine's counters and sensors under the key "host": sizes in bytes,
// times in seconds, temperatures in degrees Celsius, an absent figure as null.
QByteArray snapshotJson(const SystemSnapshot& snapshot, const HostFigures& host);
