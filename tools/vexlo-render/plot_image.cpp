#include "tools/vexlo-render/plot_image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

namespace zel::render {
namespace {

struct EncodeTarget {
    std::vector<std::uint8_t>* bytes;
    bool outOfMemory;
    char message[160];
};

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* target = static_cast<EncodeTarget*>(png_get_io_ptr(png));
    try {
        target->bytes->insert(target->bytes->end(), data, data + length);
    } catch (...) {
        target->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

void recordError(png_structp png, png_const_charp message)
{
    auto* target = static_cast<EncodeTarget*>(png_get_error_ptr(png));
    std::snprintf(target->message, sizeof target->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so everything with a destructor lives in the caller; this frame
// holds plain pointers only.
bool encodeRows(EncodeTarget& target, int width, int height, bool indexed, const png_color* palette, int paletteSize,
                png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, recordError, ignoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, appendBytes, flushNothing);
    // Fixed compression, so the bytes are the same wherever the same libpng and zlib run.
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 8);
    png_set_compression_window_bits(png, 15);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (indexed)
        png_set_PLTE(png, info, palette, paletteSize);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string temporaryPattern(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folderOf(path) + "/." + name + ".partial-XXXXXX";
}

/// Creates the temporary file beside `path` with the permissions any new file gets; -1, with
/// `error` set, when the folder takes no new file.
int createBeside(const std::string& path, std::string& temporary, std::string& error)
{
    temporary = temporaryPattern(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno) + " (check the folder)";
        return -1;
    }
    // mkstemp makes the file private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    return fd;
}

} // namespace

Image::Image(int widthPixels, int heightPixels, Colour background)
    : width_(std::max(1, widthPixels)), height_(std::max(1, heightPixels)),
      rgb_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3)
{
    for (std::size_t i = 0; i < rgb_.size(); i += 3) {
        rgb_[i] = background.red;
        rgb_[i + 1] = background.green;
        rgb_[i + 2] = background.blue;
    }
}

Colour Image::pixel(int x, int y) const noexcept
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {};
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Image::set(int x, int y, Colour colour) noexcept
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    rgb_[i] = colour.red;
    rgb_[i + 1] = colour.green;
    rgb_[i + 2] = colour.blue;
}

void Image::blend(int x, int y, Colour colour, double coverage) noexcept
{
    if (!(coverage > 0.0))
        return;
    if (coverage >= 1.0) {
        set(x, y, colour);
        return;
    }
    const Colour under = pixel(x, y);
    const auto mix = [coverage](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * coverage));
    };
    set(x, y, {mix(under.red, colour.red), mix(under.green, colour.green), mix(under.blue, colour.blue)});
}

void Image::fillRect(int x, int y, int w, int h, Colour colour) noexcept
{
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = std::min(width_, x + w);
    const int y1 = std::min(height_, y + h);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx)
            set(xx, yy, colour);
}

std::vector<std::uint8_t> encodePng(const Image& image, std::string& error)
{
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    const std::vector<std::uint8_t>& rgb = image.rgb();

    // The palette form when it fits: colours in ascending order, so the same pixels give the same file.
    std::map<std::uint32_t, std::uint8_t> index;
    for (std::size_t i = 0; i < rgb.size() && index.size() <= 256; i += 3)
        index.emplace((std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2], 0);
    const bool indexed = index.size() <= 256;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels;
    std::size_t rowBytes = width * 3;
    if (indexed) {
        for (auto& [key, slot] : index) {
            slot = static_cast<std::uint8_t>(palette.size());
            palette.push_back(
                {static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8), static_cast<png_byte>(key)});
        }
        rowBytes = width;
        pixels.resize(width * height);
        for (std::size_t p = 0; p < pixels.size(); ++p)
            pixels[p] =
                index[(std::uint32_t{rgb[3 * p]} << 16) | (std::uint32_t{rgb[3 * p + 1]} << 8) | rgb[3 * p + 2]];
    } else {
        pixels = rgb;
    }
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;

    std::vector<std::uint8_t> bytes;
    EncodeTarget target{&bytes, false, {}};
    if (!encodeRows(target, image.width(), image.height(), indexed, palette.data(), static_cast<int>(palette.size()),
                    rows.data())) {
        error = target.outOfMemory ? "out of memory"
                                   : (target.message[0] != '\0' ? target.message : "libpng could not start");
        return {};
    }
    return bytes;
}

bool writePng(const Image& image, const std::string& path, std::string& error)
{
    std::string encodeError;
    const std::vector<std::uint8_t> bytes = encodePng(image, encodeError);
    if (bytes.empty()) {
        error = "cannot draw '" + path + "': " + encodeError;
        return false;
    }
    std::string temporary;
    const int fd = createBeside(path, temporary, error);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        error = "cannot write '" + path + "': " + std::strerror(done != bytes.size() ? writeErrno : errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno) + " (check the folder)";
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool canWriteBeside(const std::string& path, std::string& error)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        error = "'" + path + "' is a folder; name a .png file";
        return false;
    }
    std::string temporary;
    const int fd = createBeside(path, temporary, error);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

} // namespace zel::render
