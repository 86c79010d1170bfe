// The simulation library always has at least this translation unit.
namespace pelu::platform::sim {
int sim_library_anchor = 0;
}
