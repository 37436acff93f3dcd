#include "app_info.h"

namespace glimmora {

QString version()
{
    return QStringLiteral(GLIMMORA_VERSION);
}

} // namespace glimmora
