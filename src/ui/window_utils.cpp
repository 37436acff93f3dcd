#include "ui/window_utils.h"

QCoro::Task<> WindowUtils::exitFullScreen()
{
    co_return;
}
