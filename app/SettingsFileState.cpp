#include "app/SettingsFileState.h"

#include "processor/YEMTProcessor.h"
#include "processor/files/DurableFile.h"
#include "processor/files/RegularFile.h"
#include "processor/state/StartupState.h"
#include "processor/state/StateBase64.h"
#include "processor/state/XmlShape.h"

#include <condition_variable>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace yemt {

namespace {

// The attribute that starts the state's element, as JUCE's XML writer and
// this program's write it: the value attribute follows it.
constexpr char kStateNameAttribute[] = "name=\"filterState\"";
constexpr char kValueAttribute[] = "val=\"";
constexpr juce::int64 kReadBlock = 1 << 20;
constexpr juce::int64 kCopyBlock = 8 << 20;
constexpr int kSaveDelayMs = 3000; // JUCE's own properties file waits as long
// A replaced settings file at least this large is freed on a thread of its own.
constexpr juce::int64 kFreeBesideBytes = 16 << 20;
// Threads that encode a new state's text while the file is written: encoding
// 655 MB takes about as long as writing it, so with two the writer rarely
// waits.
constexpr int kEncoderThreads = 2;

// What is parsed of the file (all but the saved state's value): JUCE's
// wrapper keeps a handful of small settings there, a few kilobytes. The
// limits keep a damaged or hostile file from crashing the start (nesting),
// holding it for minutes (JUCE looks each setting up in all the others while
// it stores them, and its XML parser copies a value for each character
// reference in it) or filling the memory. The binary form is not parsed as
// XML, so it may be larger.
constexpr juce::int64 kMaxParsedBytes = 1 << 20;
constexpr juce::int64 kMaxBinaryBytes = 16 << 20;
constexpr int kMaxSettings = 4096;
const XmlShapeLimits kSettingsXmlLimits{64, kMaxSettings, 1024};

// Appends up to `count` bytes read at `position`; false when fewer came.
bool appendAt(juce::InputStream& in, juce::int64 position, juce::int64 count, std::string& out)
{
    if (count <= 0)
        return true;
    if (!in.setPosition(position))
        return false;
    const auto before = out.size();
    out.resize(before + static_cast<std::size_t>(count));
    const int got = in.read(out.data() + before, static_cast<int>(count));
    out.resize(before + static_cast<std::size_t>(juce::jmax(0, got)));
    return got == count;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// How long the base-64 text that `text` starts is if it is what this program
// and JUCE write: the byte count, a dot, then exactly the characters the
// count needs. -1 when it starts with no such count.
juce::int64 endFromCount(const std::string& text)
{
    std::uint64_t bytes = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (i >= 15) // beyond any file this reader could open
            return -1;
        bytes = bytes * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == 0 || i >= text.size() || text[i] != '.')
        return -1;
    return static_cast<juce::int64>(i + 1 + (bytes * 8 + 5) / 6);
}

// The first double quote at or after `from`, or -1.
juce::int64 findQuote(juce::InputStream& in, juce::int64 from, juce::int64 total)
{
    std::string block;
    for (juce::int64 at = from; at < total; at += kReadBlock) {
        block.clear();
        const auto count = juce::jmin(kReadBlock, total - at);
        if (!appendAt(in, at, count, block))
            return -1;
        if (const auto* quote = static_cast<const char*>(std::memchr(block.data(), '"', block.size())))
            return at + (quote - block.data());
    }
    return -1;
}

} // namespace

std::shared_ptr<SavedStateText> SavedStateText::inFile(std::unique_ptr<juce::InputStream> file, juce::int64 offset,
                                                       juce::int64 length)
{
    std::shared_ptr<SavedStateText> text(new SavedStateText());
    text->file = std::move(file);
    text->offset = offset;
    text->length = length;
    return text;
}

std::shared_ptr<SavedStateText> SavedStateText::inMemory(std::string content)
{
    std::shared_ptr<SavedStateText> text(new SavedStateText());
    text->length = static_cast<juce::int64>(content.size());
    text->text = std::move(content);
    return text;
}

std::shared_ptr<SavedStateText> SavedStateText::ofChunk(juce::MemoryBlock chunk)
{
    std::shared_ptr<SavedStateText> text(new SavedStateText());
    text->length = static_cast<juce::int64>(stateBase64Length(chunk.getSize()));
    text->chunk.emplace(std::move(chunk));
    return text;
}

std::shared_ptr<SavedStateText> SavedStateText::beingMade(std::uint64_t chunkSize, const ChunkPieces& next)
{
    std::shared_ptr<SavedStateText> text(new SavedStateText());
    text->length = static_cast<juce::int64>(stateBase64Length(static_cast<std::size_t>(chunkSize)));
    text->made = &next;
    text->madeSize = chunkSize;
    return text;
}

bool SavedStateText::read(std::string& out, juce::String& error)
{
    const std::lock_guard<std::mutex> hold(lock);
    return readLocked(out, error);
}

bool SavedStateText::readLocked(std::string& out, juce::String& error)
{
    out.clear();
    if (made != nullptr) {
        error = "the saved state is still being made";
        return false;
    }
    try {
        if (chunk) {
            out = encodeStateBase64(chunk->getData(), chunk->getSize());
            if (out.empty()) {
                error = "not enough memory to read the saved state";
                return false;
            }
            return true;
        }
        if (file == nullptr) {
            out = text;
            return true;
        }
        out.reserve(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the saved state";
        return false;
    }
    for (juce::int64 done = 0; done < length; done += kCopyBlock)
        if (!appendAt(*file, offset + done, juce::jmin(kCopyBlock, length - done), out)) {
            out.clear();
            error = "the saved state could not be read from the settings file";
            return false;
        }
    return true;
}

bool SavedStateText::writeTo(DurableFileWriter& writer, juce::String& error)
{
    const std::lock_guard<std::mutex> hold(lock);
    auto& out = writer.stream();
    if (made != nullptr) {
        const auto* next = std::exchange(made, nullptr); // made once
        if (writeStateBase64(madeSize, *next, out, kEncoderThreads))
            return true;
        error = "the saved state could not be written";
        return false;
    }
    if (chunk) {
        if (writeStateBase64(chunk->getData(), chunk->getSize(), out, kEncoderThreads))
            return true;
        error = "the saved state could not be written";
        return false;
    }
    if (file == nullptr) {
        if (out.write(text.data(), text.size()))
            return true;
        error = "the saved state could not be written";
        return false;
    }
    if (writer.copyFrom(*file, offset, length))
        return true;
    error = writer.ok() ? "the saved state could not be read back from the settings file it came from"
                        : "the saved state could not be written";
    return false;
}

bool SavedStateText::decodeChunk(juce::MemoryBlock& decoded, juce::String& error)
{
    const std::lock_guard<std::mutex> hold(lock);
    const juce::String damaged = "the saved state is damaged or too large for the memory";
    if (made != nullptr) {
        error = "the saved state is still being made";
        return false;
    }
    if (chunk) {
        try {
            decoded = *chunk;
        } catch (const std::bad_alloc&) {
            error = damaged;
            return false;
        }
        return true;
    }
    if (file == nullptr) {
        if (decodeStateBase64(text.data(), text.size(), decoded))
            return true;
        error = damaged;
        return false;
    }
    // Straight from the file, a few megabytes at a time.
    if (!file->setPosition(offset)) {
        error = "the saved state could not be read from the settings file";
        return false;
    }
    if (decodeStateBase64(*file, static_cast<std::uint64_t>(length), decoded))
        return true;
    error = damaged;
    return false;
}

SettingsFile::SettingsFile(const juce::File& fileToUse) : file(fileToUse)
{
    readFromDisk();
    stateReadAtStart = savedState;
    fileHeldOpen = savedState != nullptr && savedState->readsFromFile();
    if (hasReplacedFiles(file)) {
        // Without a thread the replaced files wait for the next start: freeing
        // hundreds of megabytes here would hold the window before it shows.
        try {
            sweeper = std::thread([target = file] {
                if (const int removed = removeReplacedFiles(target); removed > 0)
                    juce::Logger::writeToLog("[settings] freed " + juce::String(removed)
                                             + " settings file(s) replaced before the last quit");
            });
        } catch (const std::system_error&) {
            juce::Logger::writeToLog("[settings] no thread to free the settings files replaced before the last quit");
        }
    }
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
    if (sweeper.joinable())
        sweeper.join();
}

void SettingsFile::setSavedState(std::string text)
{
    savedState = SavedStateText::inMemory(std::move(text));
    propertyChanged();
}

void SettingsFile::setSavedStateChunk(juce::MemoryBlock chunk, std::optional<StateFingerprint> fingerprint)
{
    savedState = SavedStateText::ofChunk(std::move(chunk));
    fingerprintedState = savedState;
    savedFingerprint = std::move(fingerprint);
    propertyChanged();
}

bool SettingsFile::holdsState(const StateFingerprint& now, const StateFingerprint* readAtStart) const
{
    if (savedState == nullptr)
        return false;
    if (savedState == fingerprintedState && savedFingerprint)
        return *savedFingerprint == now;
    return savedState == stateReadAtStart && readAtStart != nullptr && *readAtStart == now;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    startTimer(kSaveDelayMs);
}

void SettingsFile::timerCallback()
{
    save();
}

bool SettingsFile::saveBeforeQuitting(juce::String* error)
{
    quitting = true;
    const bool saved = save(error);
    quitting = false;
    return saved;
}

bool SettingsFile::saveIfNeeded()
{
    return !needsWriting || save();
}

void SettingsFile::loadFailed(const juce::String& why)
{
    getAllProperties().clear();
    savedState = nullptr;
    keepOriginal = true;
    loadProblem = "The settings file " + file.getFullPathName() + " could not be read (" + why
                  + "). The app started with default settings and without the saved session; the file is kept as "
                  + getBackupFile().getFileName() + ".";
    juce::Logger::writeToLog("[settings] " + loadProblem);
}

void SettingsFile::readFromDisk()
{
    if (!file.exists())
        return;
    juce::String openError;
    auto in = openRegularFile(file, openError);
    if (in == nullptr)
        return loadFailed(openError == "not a regular file" ? "it is not a regular file" : "it can't be opened");
    const auto total = in->getTotalLength();
    if (total <= 0) {
        juce::Logger::writeToLog("[settings] the settings file is empty; starting with default settings");
        return;
    }

    std::string head;
    try {
        // JUCE may also have written the settings in its binary form, plain
        // or compressed, which holds no large state this program saved.
        if (!appendAt(*in, 0, juce::jmin<juce::int64>(4, total), head))
            return loadFailed("it can't be read");
        if (head.size() == 4) {
            const auto magic = static_cast<int>(juce::ByteOrder::littleEndianInt(head.data()));
            const bool plain = magic == static_cast<int>(juce::ByteOrder::makeInt('P', 'R', 'O', 'P'));
            if (plain || magic == static_cast<int>(juce::ByteOrder::makeInt('C', 'P', 'R', 'P')))
                return loadBinary(*in, !plain);
        }

        // The state's element comes after a few small ones at most.
        const std::string token(kStateNameAttribute);
        std::size_t found = std::string::npos;
        while (found == std::string::npos && static_cast<juce::int64>(head.size()) < total
               && static_cast<juce::int64>(head.size()) <= kMaxParsedBytes) {
            const auto before = head.size();
            if (!appendAt(*in, static_cast<juce::int64>(before),
                          juce::jmin(kReadBlock, total - static_cast<juce::int64>(before)), head))
                return loadFailed("it can't be read");
            found = head.find(token, before >= token.size() ? before - token.size() + 1 : 0);
        }
        if (found == std::string::npos)
            found = head.find(token);
        if (found == std::string::npos) {
            if (static_cast<juce::int64>(head.size()) > kMaxParsedBytes)
                return loadFailed("it is too large");
            loadXml(juce::String::createStringFromData(head.data(), static_cast<int>(head.size())), nullptr);
            return;
        }

        auto at = found + token.size();
        const auto want = juce::jmin<juce::int64>(total, static_cast<juce::int64>(at) + 64);
        if (static_cast<juce::int64>(head.size()) < want
            && !appendAt(*in, static_cast<juce::int64>(head.size()), want - static_cast<juce::int64>(head.size()),
                         head))
            return loadFailed("it can't be read");
        while (at < head.size() && isXmlSpace(head[at]))
            ++at;
        if (head.compare(at, std::strlen(kValueAttribute), kValueAttribute) != 0) {
            // Not as JUCE writes it (edited by hand): parse it all.
            if (total > kMaxParsedBytes)
                return loadFailed("it is too large");
            head.clear();
            if (!appendAt(*in, 0, total, head))
                return loadFailed("it can't be read");
            loadXml(juce::String::createStringFromData(head.data(), static_cast<int>(head.size())), nullptr);
            return;
        }
        const auto valueStart = static_cast<juce::int64>(at + std::strlen(kValueAttribute));
        head.resize(static_cast<std::size_t>(valueStart));

        // The count says where the value ends; a file that does not agree is
        // searched for the closing quote.
        std::string digits;
        std::string probe;
        juce::int64 valueEnd = -1;
        if (appendAt(*in, valueStart, juce::jmin<juce::int64>(24, total - valueStart), digits) || !digits.empty()) {
            const auto counted = endFromCount(digits);
            if (counted >= 0 && valueStart + counted < total && appendAt(*in, valueStart + counted, 1, probe)
                && probe == "\"")
                valueEnd = valueStart + counted;
        }
        if (valueEnd < 0)
            valueEnd = findQuote(*in, valueStart, total);
        if (valueEnd < 0)
            return loadFailed("the saved session's value has no end: the file was cut short");

        if (valueStart + (total - valueEnd) > kMaxParsedBytes)
            return loadFailed("it is too large");
        std::string rest;
        if (!appendAt(*in, valueEnd, total - valueEnd, rest))
            return loadFailed("it can't be read");
        head += rest;
        rest = {};
        auto state = SavedStateText::inFile(std::move(in), valueStart, valueEnd - valueStart);
        loadXml(juce::String::createStringFromData(head.data(), static_cast<int>(head.size())), state);
    } catch (const std::bad_alloc&) {
        loadFailed("not enough memory to read it");
    } catch (const std::length_error&) {
        loadFailed("it is too large");
    }
}

void SettingsFile::loadBinary(juce::InputStream& in, bool compressed)
{
    // Read whole first, as far as the limit: a small compressed file may
    // inflate to any size.
    std::string bytes;
    {
        if (!in.setPosition(4))
            return loadFailed("it can't be read");
        juce::GZIPDecompressorInputStream inflated(&in, false);
        auto& source = compressed ? static_cast<juce::InputStream&>(inflated) : in;
        juce::MemoryOutputStream out;
        if (out.writeFromInputStream(source, kMaxBinaryBytes + 1) > kMaxBinaryBytes)
            return loadFailed("it is too large");
        bytes.assign(static_cast<const char*>(out.getData()), out.getDataSize());
    }
    juce::MemoryInputStream values(bytes.data(), bytes.size(), false);
    const int count = values.readInt();
    if (count > kMaxSettings)
        return loadFailed("it holds more than " + juce::String(kMaxSettings) + " settings");
    // As JUCE reads it: a key and a value, each ended by a zero byte.
    for (int i = 0; i < count && !values.isExhausted(); ++i) {
        const auto key = values.readString();
        const auto value = values.readString();
        if (key == kSettingsStateKey)
            savedState = SavedStateText::inMemory(value.toStdString());
        else if (key.isNotEmpty())
            getAllProperties().set(key, value);
    }
}

bool SettingsFile::loadXml(const juce::String& xml, const std::shared_ptr<SavedStateText>& splitState)
{
    const auto utf8 = xml.toUTF8();
    if (const auto problem = xmlShapeProblem(utf8.getAddress(), utf8.sizeInBytes() - 1, kSettingsXmlLimits);
        problem.isNotEmpty()) {
        loadFailed("it holds " + problem);
        return false;
    }
    juce::XmlDocument parser(xml);
    const auto doc = parser.getDocumentElement();
    if (doc == nullptr || !doc->hasTagName("PROPERTIES")) {
        loadFailed(doc == nullptr && parser.getLastParseError().isNotEmpty() ? parser.getLastParseError()
                                                                             : "it is not a settings file");
        return false;
    }
    bool splitSeen = false;
    int stateValues = 0;
    for (auto* e : doc->getChildWithTagNameIterator("VALUE")) {
        const auto name = e->getStringAttribute("name");
        if (name.isEmpty())
            continue;
        const auto value =
            e->getFirstChildElement() != nullptr
                ? e->getFirstChildElement()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                : e->getStringAttribute("val");
        if (name != kSettingsStateKey) {
            // JUCE's wrapper parses some values as XML (the audio setup), and
            // every value that is XML is written back as an element.
            const auto text = value.toUTF8();
            if (const auto problem = xmlShapeProblem(text.getAddress(), text.sizeInBytes() - 1, kSettingsXmlLimits);
                problem.isNotEmpty()) {
                loadFailed("the setting \"" + name + "\" holds " + problem);
                return false;
            }
            getAllProperties().set(name, value);
        } else if (++stateValues == 1 && splitState != nullptr) {
            splitSeen = true;
            savedState = splitState;
        } else {
            // The last one counts, as when JUCE reads it.
            savedState = SavedStateText::inMemory(value.toStdString());
        }
    }
    if (splitState != nullptr && !splitSeen) {
        loadFailed("the saved session is not where a value belongs");
        return false;
    }
    if (stateValues > 1) {
        keepOriginal = true;
        loadProblem = "The settings file " + file.getFullPathName()
                      + " holds more than one saved session; the last one is used, and the file is kept as "
                      + getBackupFile().getFileName() + ".";
        juce::Logger::writeToLog("[settings] " + loadProblem);
    }
    return true;
}

bool SettingsFile::save(juce::String* error)
{
    return write(nullptr, error);
}

bool SettingsFile::saveBeforeQuitting(const std::shared_ptr<SavedStateText>& beingMade, juce::String* error)
{
    quitting = true;
    const bool saved = write(beingMade, error);
    quitting = false;
    return saved;
}

void SettingsFile::setSavedStateFingerprint(StateFingerprint fingerprint)
{
    fingerprintedState = savedState;
    savedFingerprint = std::move(fingerprint);
}

bool SettingsFile::write(const std::shared_ptr<SavedStateText>& newState, juce::String* error)
{
    stopTimer();
    const auto fail = [this, error](const juce::String& why) {
        juce::Logger::writeToLog("[settings] " + file.getFullPathName() + " not written: " + why);
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (file == juce::File() || !file.getParentDirectory().createDirectory())
        return fail("no folder for it");
    // A folder by the file's name is moved aside like any file that can't be
    // read; one that appeared since the start is not written over.
    if (file.isDirectory() && !keepOriginal)
        return fail("a folder is in its place");

    // A state set the way JUCE's wrapper does it is the new saved state.
    auto& all = getAllProperties();
    if (all.containsKey(kSettingsStateKey)) {
        const auto value = all[kSettingsStateKey];
        all.remove(kSettingsStateKey);
        savedState = value.isEmpty() ? nullptr : SavedStateText::inMemory(value.toStdString());
    }

    juce::XmlElement doc("PROPERTIES");
    for (int i = 0; i < all.size(); ++i) {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", all.getAllKeys()[i]);
        // A value that is XML is kept as an element, as JUCE keeps it.
        if (auto element = juce::parseXML(all.getAllValues()[i]))
            e->addChildElement(element.release());
        else
            e->setAttribute("val", all.getAllValues()[i]);
    }
    const auto& state = newState != nullptr ? newState : savedState;
    // The state goes last, in place of an empty value written with the rest.
    if (state != nullptr) {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", kSettingsStateKey);
        e->setAttribute("val", juce::String());
    }
    const auto text = doc.toString().toStdString();
    auto split = text.size();
    if (state != nullptr) {
        const std::string placeholder = std::string(kStateNameAttribute) + " " + kValueAttribute;
        const auto at = text.rfind(placeholder);
        if (at == std::string::npos)
            return fail("the state's place was not found");
        split = at + placeholder.size();
    }

    DurableFileWriter writer(file);
    if (!writer.open())
        return fail(writer.getError());
    auto& out = writer.stream();
    juce::String why;
    if (!out.write(text.data(), split) || (state != nullptr && !state->writeTo(writer, why))
        || !out.write(text.data() + split, text.size() - split) || !writer.finish())
        return fail(writer.ok() ? why : writer.getError());
    if (keepOriginal && (file.existsAsFile() || file.isDirectory())) {
        const auto backup = getBackupFile();
        if (!file.moveFileTo(backup))
            return fail("the file as it was could not be kept as " + backup.getFileName());
        juce::Logger::writeToLog("[settings] the settings file as it was is kept as " + backup.getFullPathName());
    }
    // The file replaced stays aside until the next start at a quit and while
    // the saved state is read from it; otherwise a large one is freed beside
    // the message thread (a 655 MB one held the window for 0.3 s).
    const bool keepUntilNextStart = quitting || fileHeldOpen;
    const bool freeBeside = !keepUntilNextStart && file.getSize() >= kFreeBesideBytes;
    if (!writer.replaceTarget(keepUntilNextStart || freeBeside))
        return fail(writer.getError());
    if (freeBeside && writer.replacedFileKept() != juce::File())
        freeInBackground(writer.replacedFileKept());
    fileHeldOpen = false;
    if (newState != nullptr) {
        // Its text is in the file now, and read from there when it is
        // written again (the file stays open, so it outlives the file being
        // replaced).
        juce::String openError;
        auto in = openRegularFile(file, openError);
        if (in == nullptr)
            return fail("the state written could not be read back (" + openError + ")");
        savedState = SavedStateText::inFile(std::move(in), static_cast<juce::int64>(split), newState->size());
        fingerprintedState = nullptr;
        savedFingerprint.reset();
        fileHeldOpen = true;
    }
    keepOriginal = false;
    needsWriting = false;
    return true;
}

void SettingsFile::freeInBackground(const juce::File& replaced)
{
    if (sweeper.joinable())
        sweeper.join();
    try {
        sweeper = std::thread([replaced] { replaced.deleteFile(); });
    } catch (const std::system_error&) {
        replaced.deleteFile();
    }
}

void SettingsFile::keepSavedSessionBesideTheNextWrite()
{
    if (keepOriginal)
        return;
    keepOriginal = true;
    juce::Logger::writeToLog("[settings] the last session did not come back whole: the settings file is kept as "
                             + getBackupFile().getFullPathName() + " when it is next written");
}

bool saveStateToSettings(YEMTProcessor& processor, SettingsFile& settings, juce::String* error)
{
    // Before the window has told of it (and taken it), a restore that did
    // not bring the session back whole.
    if (const auto& restored = processor.peekStartupRestoreResult();
        restored && (!restored->changed || restored->skipped > 0))
        settings.keepSavedSessionBesideTheNextWrite();
    // A quit before the last session came back: the looper is still the empty
    // one the app started with, and saving it would lose every saved loop.
    if (processor.hasPendingStartupState()) {
        juce::Logger::writeToLog("[save] the last session was not restored yet; the settings file keeps it");
        return true;
    }
    // A session that has not changed since it was restored from the file or
    // last saved into it is not copied again: for a large one that is
    // seconds of the quit, and as much again to write the same bytes.
    if (const auto now = processor.currentStateFingerprint();
        now && settings.holdsState(*now, processor.startupSessionFingerprint())) {
        juce::Logger::writeToLog("[save] the settings hold the looper's state already");
        return true;
    }
    juce::MemoryBlock chunk;
    juce::String reason;
    StateFingerprint fingerprint;
    if (!processor.saveStateChunk(chunk, &reason, &fingerprint)) {
        juce::Logger::writeToLog("[save] the settings file keeps the state saved before");
        if (error != nullptr)
            *error = reason;
        return false;
    }
    // Kept as it is, and turned into the file's text only as it is written.
    settings.setSavedStateChunk(std::move(chunk), std::move(fingerprint));
    return true;
}

bool saveStateIntoSettingsFileForQuit(YEMTProcessor& processor, SettingsFile& settings)
{
    // What saveStateToSettings looks at first, it decides: a session not
    // restored (or not whole) keeps the file, one held already needs no copy.
    if (const auto& restored = processor.peekStartupRestoreResult();
        restored && (!restored->changed || restored->skipped > 0))
        return false;
    if (processor.hasPendingStartupState())
        return false;
    if (const auto now = processor.currentStateFingerprint();
        now && settings.holdsState(*now, processor.startupSessionFingerprint()))
        return false;
    juce::String why;
    StateFingerprint fingerprint;
    const bool saved = processor.streamStateChunk(
        [&](std::uint64_t size, const SavedStateText::ChunkPieces& next) {
            return settings.saveBeforeQuitting(SavedStateText::beingMade(size, next), &why);
        },
        &why, &fingerprint);
    if (!saved) {
        juce::Logger::writeToLog("[save] the state was not written as it was made (" + why + "); saving it whole");
        return false;
    }
    settings.setSavedStateFingerprint(std::move(fingerprint));
    return true;
}

namespace {

// Reads and decodes a saved state on a thread of its own, started on the
// first question; the chunk is handed over once, under the lock. The last
// owner joins the thread.
class BackgroundStateDecode {
public:
    explicit BackgroundStateDecode(std::shared_ptr<SavedStateText> text) : text(std::move(text)) {}
    ~BackgroundStateDecode()
    {
        if (worker.joinable())
            worker.join();
    }

    bool ready(bool wait)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!started) {
            started = true;
            worker = std::thread([this] { run(); });
        }
        if (wait)
            finished.wait(hold, [this] { return done; });
        return done;
    }

    bool take(juce::MemoryBlock& out, juce::String& why)
    {
        ready(true);
        const std::lock_guard<std::mutex> hold(lock);
        out.swapWith(chunk);
        chunk.reset();
        why = error;
        return ok;
    }

private:
    void run()
    {
        juce::MemoryBlock decoded;
        juce::String why;
        const bool decodedOk = text->decodeChunk(decoded, why);
        {
            const std::lock_guard<std::mutex> hold(lock);
            chunk.swapWith(decoded);
            error = why;
            ok = decodedOk;
            done = true;
        }
        finished.notify_all();
    }

    const std::shared_ptr<SavedStateText> text;
    std::mutex lock;
    std::condition_variable finished;
    bool started = false;
    bool done = false;
    bool ok = false;
    juce::MemoryBlock chunk;
    juce::String error;
    std::thread worker;
};

} // namespace

void handSavedStateToNextProcessor(const SettingsFile& settings)
{
    auto state = settings.getSavedState();
    if (state == nullptr || state->size() == 0)
        return;
    auto decode = std::make_shared<BackgroundStateDecode>(std::move(state));
    StartupStateReader reader;
    reader.ready = [decode](bool wait) { return decode->ready(wait); };
    reader.read = [decode](juce::MemoryBlock& chunk, juce::String& error) {
        if (decode->take(chunk, error))
            return true;
        juce::Logger::writeToLog("[save] the state in the settings file is unreadable; starting without it (" + error
                                 + ")");
        return false;
    };
    handStateToNextProcessor(std::move(reader));
}

bool readStateFile(const juce::File& file, juce::MemoryBlock& chunk, juce::String* error)
{
    const auto fail = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (!file.existsAsFile())
        return fail("the file does not exist");
    // A pipe, a device or a socket has no size to read and may never end.
    if (!isReadableRegularFile(file))
        return fail("it is not a regular file that can be opened, so it can't be read as a saved state");
    const auto size = file.getSize();
    if (size <= 0)
        return fail("the file is empty");
    if (static_cast<juce::uint64>(size) > StateChunkFormat::kMaxChunkBytes)
        return fail("the file is larger than any state this program writes");
    try {
        if (!file.loadFileAsData(chunk))
            return fail("the file could not be read");
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read the file");
    }
    return true;
}

StateFileOutcome saveStateToFile(YEMTProcessor& processor, const juce::File& file)
{
    StateFileOutcome outcome{false, "The state could not be saved", {}};
    // A state file on its way in is what the user will hear next: it is saved.
    if (processor.isStateRestoreRunning() && !processor.hasPendingStartupState())
        processor.finishStateRestore();
    if (processor.hasPendingStartupState()) {
        processor.waitForPendingStartupState();
        processor.runPendingStartupRestore();
        const auto& restored = processor.peekStartupRestoreResult();
        if (restored && !restored->changed) {
            outcome.message =
                "The last session could not be restored, so there is nothing of it to save. " + restored->message;
            juce::Logger::writeToLog("[save] state file not saved: " + outcome.message);
            return outcome;
        }
    }
    juce::MemoryBlock chunk;
    juce::String error;
    if (!processor.saveStateChunk(chunk, &error))
        outcome.message = error + ".";
    else if (!replaceFileWithData(file, chunk.getData(), chunk.getSize(), &error))
        outcome.message =
            "Couldn't write to " + file.getFullPathName() + ": " + error + ". A file that was there is kept as it was.";
    else
        outcome = {true, "State saved", "Saved to " + file.getFullPathName() + "."};
    if (!outcome.ok)
        juce::Logger::writeToLog("[save] state file not saved: " + outcome.message);
    return outcome;
}

namespace {

StateFileOutcome loadOutcome(const YEMTProcessor::StateRestoreResult& result)
{
    // A partial restore has changed the session: it is no failure to load,
    // and its message says what was left out.
    if (!result.changed)
        return {false, "The state could not be loaded", result.message};
    if (result.skipped > 0)
        return {false, "The state was only partly loaded", result.message};
    return {true, "State loaded", result.message};
}

} // namespace

StateFileOutcome loadStateFromFile(YEMTProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock chunk;
    juce::String error;
    if (!readStateFile(file, chunk, &error))
        return {false, "The state could not be loaded", file.getFileName() + ": " + error + "."};
    return loadOutcome(processor.restoreStateChunk(chunk.getData(), chunk.getSize()));
}

bool loadStateFromFileInBackground(YEMTProcessor& processor, const juce::File& file,
                                   std::function<void(const StateFileOutcome&)> done)
{
    const auto read = [file](juce::MemoryBlock& chunk, juce::String& error) {
        juce::String why;
        if (readStateFile(file, chunk, &why))
            return true;
        error = file.getFileName() + ": " + why + ".";
        return false;
    };
    return processor.restoreStateInBackground(
        read,
        [done = std::move(done)](const auto& result) {
            if (done)
                done(loadOutcome(result));
        },
        file.getFileName());
}

juce::File defaultStateFile(const juce::File& folder, juce::Time now)
{
    return folder.getChildFile("YEMT state " + now.formatted("%Y-%m-%d %H%M") + ".yemtstate");
}

} // namespace yemt
