#include "cleanup/preview.h"

#include "cleanup/nameRules.h"
#include "fsops/fileOps.h"

namespace cleanup {

namespace {

using Kind = Resolver::Resolution::Kind;

} // namespace

Preview::Preview(Inspection& folder) : m_folder(folder), m_resolver(folder.resolver()) {
    m_resolver.beginPreview();
}

bool Preview::acceptName(const std::string& pictureName) {
    if (isPlainFileName(pictureName))
        return true;
    ++m_summary.skipped;
    return false;
}

void Preview::expect(const std::vector<std::string>& fileNames) {
    // The keys refer to the copies' bytes: the copies stay put until the next call makes both again.
    m_expectedKeys.clear();
    m_expectedNames = fileNames;
    m_nextExpected = 0;
    for (const std::string& name : m_expectedNames)
        m_expectedKeys.emplace_back(name);
    m_resolver.foto().prefetch(m_expectedKeys.data(), m_expectedKeys.size());
    m_resolver.fotoNew().prefetch(m_expectedKeys.data(), m_expectedKeys.size());
}

Preview::Resolution Preview::look(const std::string& fileName) {
    // The names of a record whose picture name is refused are never asked for: the next one asked for may
    // lie a little further on.
    for (std::size_t i = m_nextExpected; i < m_expectedKeys.size(); ++i)
        if (m_expectedKeys[i].text() == fileName) {
            m_nextExpected = i + 1;
            return m_resolver.look(m_expectedKeys[i], Resolver::kPreview);
        }
    return m_resolver.look(fileName, Resolver::kPreview);
}

Step Preview::movePicture(const std::string& fileName) {
    Step step;
    const Resolution found = look(fileName);
    m_resolver.rememberPreviewed(found); // the run asks for the same names in the same order
    if (settle(m_resolver, found, fileName, m_summary, step)) {
        if (step.result == Step::Result::NotFound)
            noteMissing(fileName);
        return step;
    }
    count(found, step.actualName.empty() ? fileName : step.actualName, step);
    return step;
}

void Preview::count(const Resolution& found, const std::string& actual, Step& step) {
    if (found.kind == Kind::Take && !systemCanOpen(actual)) {
        // The file is there, but the run can open it no more than a directory: it stays in Foto, and the
        // directories are not swapped.
        m_resolver.left(found.id, Resolver::kPreview);
        ++m_summary.failed;
        ++m_summary.unopenable;
        step.result = Step::Result::Failed;
        step.reason = kNameWindowsCannotOpen;
    } else if ((found.kind == Kind::Left && found.takenByDirectory) ||
               m_resolver.foto().kind(found.id) == fsops::EntryKind::Directory) {
        // A directory in the way, or a directory under the picture's name, makes the run fail for this
        // picture, which stays in Foto; the line says so, since the run then will not swap the directories.
        m_resolver.left(found.id, Resolver::kPreview);
        ++m_summary.failed;
        step.result = Step::Result::Failed;
    } else if (found.kind == Kind::Left && m_folder.sameFileInBoth(actual)) {
        // The run finishes the earlier move: the name goes from Foto.
        m_resolver.took(found.id, Resolver::kPreview);
        ++m_summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
    } else if (found.kind == Kind::Left) {
        m_resolver.left(found.id, Resolver::kPreview);
        ++m_summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
    } else {
        m_resolver.took(found.id, Resolver::kPreview);
        ++m_summary.moved;
        m_summary.movedOtherSpelling += step.actualName.empty() ? 0 : 1;
        step.result = Step::Result::Moved;
    }
}

Step Preview::copyUserPicture(const std::string& fileName) {
    Step step;
    if (!copyWanted(*this, fileName, step))
        return step;
    const Resolution found = look(fileName);
    if (settle(m_resolver, found, fileName, m_summary, step)) {
        if (step.result == Step::Result::NotFound)
            noteMissing(fileName);
        return step;
    }
    // The run opens the source the same way, and refuses what is refused here.
    const std::string& actual = step.actualName.empty() ? fileName : step.actualName;
    if (const fsops::Outcome source = checkUserPicture(m_folder.foto(), actual);
        source.status == fsops::Status::Failed) {
        ++m_summary.skipped;
        step.result = Step::Result::Refused;
        step.reason = source.reason;
        m_refused.push_back(source.reason);
        return step;
    }
    step.result = Step::Result::Moved;
    ++m_summary.copied;
    return step;
}

void Preview::noteMissing(const std::string& fileName) {
    if (m_missing.size() < std::size_t(kMissingLines))
        m_missing.push_back(fileName);
}

std::string Preview::line(long sentBack, std::string_view mainUserClause) const {
    std::string line = "Preview: " + counted(m_summary.moved, "picture", "pictures") + " to move";
    if (m_summary.movedOtherSpelling > 0)
        line += " (" + std::to_string(m_summary.movedOtherSpelling) + " of them under other letter case)";
    line += ", " + counted(m_summary.notFound, "named picture", "named pictures") + " missing, " +
            counted(m_summary.leftOver, "file", "files") + " will stay for Foto-Old";
    if (sentBack > 0)
        line += " (" + std::to_string(sentBack) + " of them from FotoNew, where no record names them)";
    if (m_summary.alreadyMoved > 0)
        line += ", " + std::to_string(m_summary.alreadyMoved) + " already in FotoNew";
    if (m_summary.skipped > 0)
        line += ", " + counted(m_summary.skipped, "name", "names") + " skipped";
    if (const int directories = m_summary.failed - m_summary.unopenable; directories > 0)
        line += ", " + counted(directories, "picture", "pictures") +
                " cannot be moved (a directory has the name)";
    if (m_summary.unopenable > 0)
        line += ", " + counted(m_summary.unopenable, "picture", "pictures") + " cannot be moved (" +
                kNameWindowsCannotOpen + ")";
    return line += mainUserClause;
}

Summary Preview::end(std::string_view mainUserClause) {
    const long sentBack = m_resolver.unclaimed();
    m_summary.leftOver = m_resolver.notTaken(Resolver::kPreview) + sentBack;
    const Report& report = m_folder.report();
    report.line(line(sentBack, mainUserClause));
    for (const std::string& name : m_missing)
        report.path("Missing: ", name);
    if (m_summary.notFound > kMissingLines)
        report.line("... and " + std::to_string(m_summary.notFound - kMissingLines) + " more missing");
    for (const std::string& reason : m_refused)
        report.line("Cannot copy: " + reason);
    m_resolver.clear(Resolver::kPreview);
    m_resolver.clearClaims();
    m_missing.clear();
    m_missing.shrink_to_fit();
    m_refused.clear();
    const Summary preview = m_summary;
    m_summary = {};
    return preview;
}

} // namespace cleanup
