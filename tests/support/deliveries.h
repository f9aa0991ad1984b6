#pragma once

#include "runtime/stream.h"

#include <QTest>

// Deliveries of all streams run in the order they were scheduled: once a value added now to a
// fresh stream has arrived, whatever was scheduled before it has run (deliveries, builds, queued
// back requests). What those scheduled in turn takes a second wait.
inline bool earlierDeliveriesRan()
{
    runtime::StreamController<int> marker;
    bool arrived = false;
    const runtime::Subscription subscription = marker.stream().listen([&](int) { arrived = true; });
    marker.add(0);
    return QTest::qWaitFor([&] { return arrived; });
}
