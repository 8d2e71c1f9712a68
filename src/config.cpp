#include "config.h"

const char* const CONFIG_PATH = "settings.json";

const Config& default_config()
{
    static const Config defaults = Config::object();
    return defaults;
}

Config load_config(QString*) { return default_config(); }
bool save_config(const Config&, QString*) { return false; }
std::string dump_config(const Config& cfg) { return cfg.dump(2, ' ', true); }
int cfg_int(const Config&, const char*, int fallback) { return fallback; }
double cfg_number(const Config&, const char*, double fallback) { return fallback; }
bool cfg_bool(const Config&, const char*, bool fallback) { return fallback; }
QString cfg_string(const Config&, const char*, const QString& fallback) { return fallback; }
