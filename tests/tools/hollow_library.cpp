// A shared library with no function of its own: copied under the SONAME of a
// library the class library opens on first use, it plays a broken install
// in which the file loads but lacks what is asked of it.
extern "C" {
int glimra_hollow_library_marker = 0;
}
