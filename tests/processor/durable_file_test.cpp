// The one writer of every saved file: the bytes are those JUCE's text writer
// gave the files before; a replaced file keeps its permissions; and a disk
// that fills up at any point of a write (inside the buffer, at its edge, in a
// large direct write, after a seek back) fails the save with the system's
// reason, leaves the old file byte for byte and no temporary file; so does
// a range of another file copied into it. A large file written past the
// system's cache is its bytes, and so is one taken from where it lies in
// memory; a replaced file kept aside is freed later.
#include "processor/files/DurableFile.h"
#include "processor/files/RegularFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace durable_file_test {

using yemt::test::fileBytes;
using yemt::test::ScopedFileSizeLimit;

class DurableFile : public ::testing::Test {
protected:
    DurableFile() { folder.createDirectory(); }
    ~DurableFile() override { folder.deleteRecursively(); }

    int filesInFolder() const { return folder.getNumberOfChildFiles(juce::File::findFiles); }

    // `write` into a new target on a disk with `room` bytes left; the
    // writer's error, and whether the write and the commit succeeded.
    juce::String writeOnAFullDisk(rlim_t room, const std::function<bool(yemt::DurableFileWriter&)>& write,
                                  bool& committed)
    {
        yemt::DurableFileWriter writer(target);
        ScopedFileSizeLimit disk(room);
        committed = true;
        if (!disk.isActive() || !writer.open()) {
            ADD_FAILURE() << "no full disk to write on";
            return {};
        }
        committed = write(writer) && writer.commit();
        return writer.getError();
    }

    // A source read by the system (a file openRegularFile opened) or
    // through a buffer (any other stream).
    static std::unique_ptr<juce::InputStream> openSource(const juce::File& file, bool bySystem)
    {
        juce::String error;
        if (bySystem)
            return yemt::openRegularFile(file, error);
        return std::make_unique<juce::FileInputStream>(file);
    }

    const juce::File folder = juce::File::createTempFile("yemt-durable-file");
    const juce::File target = folder.getChildFile("saved.json");
};

TEST_F(DurableFile, TextIsWrittenAsJuceWroteIt)
{
    const auto reference = folder.getChildFile("reference.json");
    const char* texts[] = {"", "plain", "a\nb\r\nc\rd\n", "{\"name\": \"Caf\xc3\xa9 \xe2\x99\xab\"}\r\n"};
    for (const char* text : texts)
        for (const char* lineEndings : {static_cast<const char*>(nullptr), "\r\n", "\n"}) {
            const auto content = juce::String::fromUTF8(text);
            SCOPED_TRACE(std::string(text) + " / " + (lineEndings == nullptr ? "as is" : lineEndings));
            ASSERT_TRUE(reference.replaceWithText(content, false, false, lineEndings));
            ASSERT_TRUE(yemt::replaceFileWithText(target, content, lineEndings));
            EXPECT_EQ(fileBytes(target), fileBytes(reference));
        }
}

TEST_F(DurableFile, AReplacedFileKeepsItsPermissions)
{
    ASSERT_TRUE(yemt::replaceFileWithText(target, "old", nullptr));
    ASSERT_EQ(chmod(target.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(yemt::replaceFileWithText(target, "new", nullptr));
    struct stat info {};
    ASSERT_EQ(stat(target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fileBytes(target), "new");
}

TEST_F(DurableFile, ADiskThatFillsAnywhereKeepsTheOldFile)
{
    const std::string old = "the file saved before";
    ASSERT_TRUE(yemt::replaceFileWithData(target, old.data(), old.size()));

    // Small writes through the buffer, one larger than it, a seek back to
    // patch a header (as the zip writer does), then a small tail.
    std::string small(100, 's');
    std::string large(200000, 'L');
    const auto writeAll = [&](yemt::DurableFileWriter& writer) {
        auto& out = writer.stream();
        for (int i = 0; i < 700; ++i)
            out.write(small.data(), small.size());
        out.write(large.data(), large.size());
        const auto end = out.getPosition();
        out.setPosition(10);
        out.write("HEAD", 4);
        out.setPosition(end);
        return out.write(small.data(), small.size());
    };
    const auto fullSize = static_cast<rlim_t>(700 * small.size() + large.size() + small.size());
    {
        yemt::DurableFileWriter roomy(folder.getChildFile("roomy"));
        ASSERT_TRUE(roomy.open());
        ASSERT_TRUE(writeAll(roomy) && roomy.commit());
        ASSERT_EQ(folder.getChildFile("roomy").getSize(), static_cast<juce::int64>(fullSize));
        EXPECT_EQ(fileBytes(folder.getChildFile("roomy")).substr(10, 4), "HEAD");
        folder.getChildFile("roomy").deleteFile();
    }

    for (const rlim_t room : {rlim_t{1}, rlim_t{50}, rlim_t{65535}, rlim_t{65536}, rlim_t{65537}, rlim_t{70000},
                              rlim_t{250000}, fullSize - 1}) {
        SCOPED_TRACE(room);
        bool committed = true;
        const auto error = writeOnAFullDisk(room, writeAll, committed);
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "File too large");
        EXPECT_EQ(fileBytes(target), old);
        EXPECT_EQ(filesInFolder(), 1);
    }
}

// A large file goes to the disk in whole aligned blocks past the system's
// cache, its last partial block through it: the bytes are the same for sizes
// around those blocks, and a disk that fills inside a block written past the
// cache keeps the old file as any other write does.
TEST_F(DurableFile, ALargeFileWrittenPastTheCacheIsItsBytes)
{
    constexpr std::size_t kBlock = 8 << 20;
    std::mt19937 random(5);
    for (const std::size_t size : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 4097, 3 * kBlock - 5}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (auto& c : content)
            c = static_cast<char>(random());
        yemt::DurableFileWriter writer(target);
        ASSERT_TRUE(writer.open());
        // In pieces that never line up with the blocks.
        for (std::size_t at = 0; at < size; at += 1000003)
            ASSERT_TRUE(writer.stream().write(content.data() + at, std::min<std::size_t>(1000003, size - at)));
        ASSERT_TRUE(writer.commit()) << writer.getError();
        EXPECT_TRUE(fileBytes(target) == content);
    }
    const auto old = fileBytes(target);
    const std::string large(3 * kBlock, 'D');
    for (const rlim_t room : {rlim_t{kBlock - 1}, rlim_t{kBlock + 100}, rlim_t{2 * kBlock}}) {
        SCOPED_TRACE(room);
        bool committed = true;
        const auto error = writeOnAFullDisk(
            room, [&](yemt::DurableFileWriter& writer) { return writer.stream().write(large.data(), large.size()); },
            committed);
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "File too large");
        EXPECT_TRUE(fileBytes(target) == old);
        EXPECT_EQ(filesInFolder(), 1);
    }
}

// A large piece that lies in memory as it will lie in the file (as far from
// an aligned address as its place is from an aligned block) goes there from
// where it is, its ends through the staging block: the bytes are the same
// for pieces around the size that takes that way and behind heads around a
// block, and a disk that fills inside such a piece keeps the old file.
TEST_F(DurableFile, APieceWrittenFromWhereItLiesIsItsBytes)
{
    constexpr std::size_t kAlign = yemt::platform::NewFile::kDirectAlignment;
    constexpr std::size_t kInPlace = 1 << 20;
    std::vector<char> memory(12 << 20);
    std::mt19937 random(7);
    for (auto& c : memory)
        c = static_cast<char>(random());
    // Where a piece placed after `written` bytes of the file starts in memory.
    const auto lyingAs = [&](std::size_t written) {
        const auto base = reinterpret_cast<std::uintptr_t>(memory.data());
        return memory.data() + (kAlign - base % kAlign) % kAlign + written % kAlign;
    };
    for (const std::size_t headBytes : {std::size_t{0}, std::size_t{1}, kAlign - 1, kAlign + 3}) {
        for (const std::size_t piece :
             {kInPlace - 1, kInPlace, kInPlace + kAlign + 1, std::size_t{8 << 20}, std::size_t{(8 << 20) + 17}}) {
            SCOPED_TRACE(std::to_string(headBytes) + " + " + std::to_string(piece));
            const std::string head(headBytes, 'h');
            const char* from = lyingAs(headBytes);
            yemt::DurableFileWriter writer(target);
            ASSERT_TRUE(writer.open());
            // Twice, the second lying as the first's end leaves the file.
            ASSERT_TRUE(writer.stream().write(head.data(), head.size()));
            ASSERT_TRUE(writer.stream().write(from, piece));
            const char* again = lyingAs(headBytes + piece);
            ASSERT_TRUE(writer.stream().write(again, piece));
            ASSERT_TRUE(writer.stream().write("t", 1));
            ASSERT_TRUE(writer.commit()) << writer.getError();
            EXPECT_TRUE(fileBytes(target) == head + std::string(from, piece) + std::string(again, piece) + "t");
        }
    }
    const auto old = fileBytes(target);
    for (const rlim_t room : {rlim_t{100}, rlim_t{kAlign + 1}, rlim_t{(4 << 20) + 5}}) {
        SCOPED_TRACE(room);
        bool committed = true;
        const auto error = writeOnAFullDisk(
            room,
            [&](yemt::DurableFileWriter& writer) {
                return writer.stream().write("hh", 2) && writer.stream().write(lyingAs(2), 8 << 20);
            },
            committed);
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "File too large");
        EXPECT_TRUE(fileBytes(target) == old);
        EXPECT_EQ(filesInFolder(), 1);
    }
}

// A replaced file kept aside (its blocks freed later, not while the caller
// waits) still reads as it was where it is open, and is freed on request;
// without a file to replace nothing is kept.
TEST_F(DurableFile, AReplacedFileKeptAsideIsFreedLater)
{
    const auto commitKeeping = [this](const std::string& content) {
        yemt::DurableFileWriter writer(target);
        return writer.open() && writer.stream().write(content.data(), content.size()) && writer.finish()
               && writer.replaceTarget(true);
    };
    ASSERT_TRUE(commitKeeping("first"));
    EXPECT_FALSE(yemt::hasReplacedFiles(target));
    juce::FileInputStream openBefore(target);
    ASSERT_TRUE(openBefore.openedOk());
    ASSERT_TRUE(commitKeeping("second"));
    EXPECT_EQ(fileBytes(target), "second");
    EXPECT_TRUE(yemt::hasReplacedFiles(target));
    EXPECT_EQ(openBefore.readEntireStreamAsString(), "first");
    EXPECT_EQ(filesInFolder(), 2);
    EXPECT_EQ(yemt::removeReplacedFiles(target), 1);
    EXPECT_FALSE(yemt::hasReplacedFiles(target));
    EXPECT_EQ(filesInFolder(), 1);
    EXPECT_EQ(fileBytes(target), "second");
}

// Ranges of a file copied into the new one, by the system from a file
// openRegularFile opened and through a buffer from any other stream: the
// bytes between what was written before and after are the source's, also
// across the pieces the copy is made in; a source that ends early is told
// apart from a failed write.
TEST_F(DurableFile, ARangeCopiedFromAnotherFileIsItsBytes)
{
    std::string source(33u << 20, '\0'); // more than one piece of the copy
    std::mt19937 random(3);
    for (auto& c : source)
        c = static_cast<char>(random());
    const auto sourceFile = folder.getChildFile("source");
    ASSERT_TRUE(sourceFile.replaceWithData(source.data(), source.size()));
    const juce::int64 size = static_cast<juce::int64>(source.size());

    struct Range {
        juce::int64 offset, length;
    };
    for (const auto range : {Range{5, 1000}, Range{7, size - 7}, Range{size - 10, 10}, Range{3, 0}}) {
        for (const bool bySystem : {true, false}) {
            SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.length)
                         + (bySystem ? " by the system" : " through a buffer"));
            const auto in = openSource(sourceFile, bySystem);
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(yemt::nativeHandleOf(*in) >= 0, bySystem);
            yemt::DurableFileWriter writer(target);
            ASSERT_TRUE(writer.open());
            ASSERT_TRUE(writer.stream().write("head", 4));
            ASSERT_TRUE(writer.copyFrom(*in, range.offset, range.length)) << writer.getError();
            ASSERT_TRUE(writer.stream().write("tail", 4));
            ASSERT_TRUE(writer.commit()) << writer.getError();
            const auto bytes = fileBytes(target);
            ASSERT_EQ(bytes.size(), static_cast<std::size_t>(range.length) + 8);
            EXPECT_TRUE(
                bytes
                == "head"
                       + source.substr(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length))
                       + "tail");
        }
    }

    // Asked for more than the source holds: false, and the writer still ok.
    for (const bool bySystem : {true, false}) {
        SCOPED_TRACE(bySystem ? "by the system" : "through a buffer");
        const auto in = openSource(sourceFile, bySystem);
        ASSERT_NE(in, nullptr);
        yemt::DurableFileWriter writer(folder.getChildFile("short"));
        ASSERT_TRUE(writer.open());
        EXPECT_FALSE(writer.copyFrom(*in, size - 10, 20));
        EXPECT_TRUE(writer.ok()) << writer.getError();
    }
}

TEST_F(DurableFile, ADiskThatFillsDuringACopyKeepsTheOldFile)
{
    const std::string old = "the file saved before";
    ASSERT_TRUE(yemt::replaceFileWithData(target, old.data(), old.size()));
    const std::string source(34u << 20, 'c');
    const auto sourceFile = folder.getChildFile("source");
    ASSERT_TRUE(sourceFile.replaceWithData(source.data(), source.size()));

    for (const rlim_t room : {rlim_t{4}, rlim_t{5}, rlim_t{1u << 20}, rlim_t{(32u << 20) + 4}, rlim_t{(33u << 20)}}) {
        for (const bool bySystem : {true, false}) {
            SCOPED_TRACE(std::to_string(room) + (bySystem ? " by the system" : " through a buffer"));
            const auto in = openSource(sourceFile, bySystem);
            ASSERT_NE(in, nullptr);
            bool committed = true;
            const auto error = writeOnAFullDisk(
                room,
                [&](yemt::DurableFileWriter& writer) {
                    return writer.stream().write("head", 4)
                           && writer.copyFrom(*in, 0, static_cast<juce::int64>(source.size()));
                },
                committed);
            EXPECT_FALSE(committed);
            EXPECT_EQ(error, "File too large");
            EXPECT_EQ(fileBytes(target), old);
            EXPECT_EQ(filesInFolder(), 2); // the target and the source
        }
    }
}

TEST_F(DurableFile, AFileThatCannotBeMadeSaysWhy)
{
    const auto blocker = folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    juce::String error;
    EXPECT_FALSE(yemt::replaceFileWithText(blocker.getChildFile("saved.json"), "new", nullptr, &error));
    EXPECT_FALSE(error.isEmpty());

    const auto folderInPlace = folder.getChildFile("a-folder");
    ASSERT_TRUE(folderInPlace.createDirectory());
    EXPECT_FALSE(yemt::replaceFileWithText(folderInPlace, "new", nullptr, &error));
    EXPECT_TRUE(folderInPlace.isDirectory());
}

} // namespace durable_file_test
