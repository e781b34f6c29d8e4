// vexlo-artwork: draws the editor's images from code.
//
//   vexlo-artwork images DIR     the eight embedded images (resources/images)
//   vexlo-artwork wrong-size DIR the 965 x 814 value ring of the wrong-size test
//   vexlo-artwork preview DIR    composed pictures of the panel to look at
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "artwork.h"
#include "preview.h"

namespace {

using namespace zel::artwork;

bool save(const std::string& dir, const std::string& name, const Image8& image)
{
    const std::string path = dir + "/" + name;
    if (!writeFile(path, encodePng(image))) {
        std::fprintf(stderr, "vexlo-artwork: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: vexlo-artwork images|wrong-size|preview DIR\n");
    return 2;
}

int run(const std::string& command, const std::string& dir)
{
    if (command == "images") {
        for (const NamedImage& named : allImages()) {
            if (!save(dir, named.fileName, named.image)) {
                return 1;
            }
        }
        return 0;
    }
    if (command == "wrong-size") {
        return save(dir, "value_ring_965x814.png", wrongSizeRingImage()) ? 0 : 1;
    }
    if (command == "preview") {
        const std::vector<NamedImage> images = allImages();
        const PanelState states[] = {
            {0.0, 0.0, true, u"Auto"},
            {44.7673, 54.0, true, u"+40"},
            {-135.0, -135.0, false, u"-100"},
            {135.0, 135.0, true, u"+100"},
        };
        std::vector<Image8> at1, at2;
        int n = 0;
        for (const PanelState& state : states) {
            const Image8 scene = composeScene(images, state);
            if (!save(dir, "scene_" + std::to_string(n++) + ".png", scene)) {
                return 1;
            }
            at1.push_back(editorAtScale(scene, 1.0));
            at2.push_back(editorAtScale(scene, 2.0));
            if (!save(dir, "editor_2x_" + std::to_string(n - 1) + ".png", at2.back())) {
                return 1;
            }
        }
        const bool ok = save(dir, "editor_1x.png", sheet(at1, 4, 8)) && save(dir, "editor_2x.png", sheet(at2, 2, 12));
        return ok ? 0 : 1;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return usage();
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlo-artwork: %s\n", e.what());
        return 1;
    }
}
