/*
 * Registers the factories that create the codec filter and the QPainter canvas.
 */
#include "platform_services.h"

#include <memory>

#include "vg_canvas_qpainter.h"
#include "vg_filter_codecs.h"

void InstallPlatformServices() {
  SetDefaultFilterClass([] { return std::make_unique<TvgFilterCodecs>(); });
  SetDefaultCanvasClass([](TvgBitmap* B) { return std::make_unique<TvgCanvasQPainter>(B); });
}
