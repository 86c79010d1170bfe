// The platform library always has at least this translation unit, so that it
// links even before any service is added.
namespace pelu::platform {
int platform_library_anchor = 0;
}
