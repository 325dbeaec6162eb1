// The window's words for the procedures' failures (procs/failures.h): short Chinese sentences,
// as the legacy tool's captions read, with a file's name quoted as tessaly-cli quotes it.
#pragma once

#include <QString>

#include "procs/failures.h"

namespace tessaly {

// The whole message for the failure, as in 无法打开文件“/home/ann/plan.doc”：文件不存在。
QString WindowFailureText(const TFailure& failure);

}  // namespace tessaly
