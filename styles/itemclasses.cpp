// The item classes in registration order. A new style or watermark class adds
// its header and its line at its place below; the main window then fills the
// matching style slot, and the style file finds the class by name.
#include "backgroundresize.h"
#include "effectstyles.h"
#include "imagewatermark.h"
#include "maskshape.h"
#include "textwatermark.h"
#include "wactions.h"

void RegisterItemClasses() {
  // Styles, in this order: TvgBackgroundItem, TvgResizeItem, TvgMaskItem,
  // TvgShapeItem, TvgBevelItem, TvgShadowItem, TvgGlowItem, TvgReflectionItem.
  RegisterBackgroundResizeStyles();
  RegisterMaskShapeStyles();
  RegisterEffectStyles();
  RegisterClassOf<TvgActionItem>("TvgActionItem", KItemCategory);
  // Watermarks, in this order: TvgTextWatermark, TvgImageWatermark.
  RegisterTextWatermark();
  RegisterImageWatermark();
}
