// The background queue's names that its tests use, declared once for them.
#ifndef ORVVL_TEST_SUPPORT_TASKQUEUENAMES_H
#define ORVVL_TEST_SUPPORT_TASKQUEUENAMES_H

#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLTaskGroup;
using Orvane::Vistrel::Utility::Threading::waitForQueuedTasks;

#endif  // ORVVL_TEST_SUPPORT_TASKQUEUENAMES_H
