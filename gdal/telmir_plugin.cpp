// The plugin's entry point: GDAL calls GDALRegister_TELMIR when it loads
// gdal_TELMIR.so from its plugin folder (or from GDAL_DRIVER_PATH).
#include "telmir_dataset.hpp"

extern "C" __attribute__((visibility("default"))) void GDALRegister_TELMIR();

void GDALRegister_TELMIR() { telmir_gdal::register_driver(); }
