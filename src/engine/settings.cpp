/*
 * Builds the typed settings from a settings map, reading each fallback from default_config() by
 * the same key as the value itself.
 */
#include "settings.h"

namespace {

// These helpers have no fallback of their own: the key must be in default_config() with the type
// asked for.
int default_int(const char* key) { return default_config()[key].get<int>(); }
double default_number(const char* key) { return default_config()[key].get<double>(); }
bool default_bool(const char* key) { return default_config()[key].get<bool>(); }
QString default_string(const char* key)
{
    // fromStdString() decodes the bytes as UTF-8.
    return QString::fromStdString(default_config()[key].get<std::string>());
}

} // namespace

Settings::Settings() : Settings(default_config()) {}

// Fallback arguments are evaluated before each call, so default_config() is read even for keys
// that cfg holds. The detector comparison is case-sensitive: "Figures" gives false, as does a
// missing key, which reads as "ink".
Settings::Settings(const Config& cfg)
    : output_format(cfg_string(cfg, "output_format", default_string("output_format"))),
      output_width(cfg_int(cfg, "output_width", default_int("output_width"))),
      crop_white_margin(cfg_bool(cfg, "crop_white_margin", default_bool("crop_white_margin"))),
      include_caption(cfg_bool(cfg, "include_caption", default_bool("include_caption"))),
      object_precision(cfg_number(cfg, "object_precision", default_number("object_precision"))),
      white_margin_tolerance(cfg_number(cfg, "white_margin_tolerance", default_number("white_margin_tolerance"))),
      image_quality(cfg_int(cfg, "image_quality", default_int("image_quality"))),
      ppi(cfg_int(cfg, "ppi", default_int("ppi"))),
      bg_color(cfg_string(cfg, "bg_color", default_string("bg_color"))),
      // Optional: the map holds it only once chosen, and only "figures"
      // changes anything.
      figure_detector(cfg_string(cfg, "detector", QStringLiteral("ink")) == QLatin1String("figures"))
{
}
