/*
 * Writers that own an output file yet put nothing into it: begin() opens it, moduleFormat() tells
 * which format belongs in it, and the calls for points and for the end simply succeed. The
 * factories differ only in the extension and label they hand to the one class.
 */
#include "writers/module_file_writer.hpp"

#include <memory>

namespace kxrun {
namespace {

class ModuleFileWriter : public Writer {
public:
    ModuleFileWriter(const std::string& path, const char* extension, const char* label)
        : Writer(path), extension_(extension), label_(label)
    {
    }

    bool begin(const RunDescription&, std::string& error) override { return openFile(error); }
    bool add(const PointBlock&, std::string&) override { return true; }
    bool takesPoints() const override { return false; }
    // The extension comes from the factory with its leading dot, such as ".mesh.ply"; it is not
    // read off the path.
    const char* moduleFormat() const override { return extension_; }
    // The surface stage has written and flushed the file, or failed the run.
    bool finish(std::string&) override { return true; }
    const char* label() const override { return label_; }

private:
    // Kept as bare pointers, so the text must outlive the writer; the factories pass string
    // literals.
    const char* extension_;
    const char* label_;
};

}  // namespace

WriterPtr makeModuleVdbWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<ModuleFileWriter>(path, ".vdb", "VDB");
}

WriterPtr makeModuleObjWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<ModuleFileWriter>(path, ".obj", "OBJ");
}

WriterPtr makeModuleStlWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<ModuleFileWriter>(path, ".stl", "STL");
}

WriterPtr makeModuleGlbWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<ModuleFileWriter>(path, ".glb", "glTF");
}

WriterPtr makeModuleMeshPlyWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<ModuleFileWriter>(path, ".mesh.ply", "mesh PLY");
}

}  // namespace kxrun
