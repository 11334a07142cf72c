// imgstat built without libpng or FreeType: no plot. imgstat refuses --plot
// before it reads anything, so write_plot is never reached.
#include "cli.hpp"
#include "imgstat_plot.hpp"

namespace tools {

bool plot_available() { return false; }

bool write_plot(std::span<const ImageStats> /*images*/, const std::string& path, bool /*force*/,
                const PlotStyle& /*style*/) {
  complain(path + ": this imgstat draws no plot");
  return false;
}

}  // namespace tools
