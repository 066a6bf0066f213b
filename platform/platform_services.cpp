#include "platform_services.h"

void InstallPlatformServices() {}
