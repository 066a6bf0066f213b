// Installs the image service and the canvas class that the imaging core uses.
#pragma once

void InstallPlatformServices();
