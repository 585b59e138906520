#include "cleanup/steps.h"

#include "cleanup/nameRules.h"
#include "fsops/fileOps.h"

#include <iterator>

namespace cleanup {

bool settle(const Resolver& resolver, const Resolver::Resolution& found, const std::string& fileName,
            Summary& summary, Step& step) {
    using Kind = Resolver::Resolution::Kind;
    switch (found.kind) {
    case Kind::NotFound:
        ++summary.notFound;
        step.result = Step::Result::NotFound;
        return true;
    case Kind::Already:
        // Moved by an earlier record, or by a run that was cut off (after a cut in the swap, the logo's copy
        // made before it is all there is).
        ++summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
        return true;
    case Kind::Ambiguous:
        ++summary.skipped;
        step.result = Step::Result::Ambiguous;
        return true;
    case Kind::Left:
    case Kind::Take:
        break;
    }
    if (const std::string_view actual = resolver.foto().name(found.id); actual != fileName)
        step.actualName = std::string(actual);
    return false;
}

fsops::Outcome checkUserPicture(const fsops::Directory& foto, const std::string& name) {
    if (!systemCanOpen(name))
        return {fsops::Status::Failed, foto.pathOf(name) + ": " + kNameWindowsCannotOpen, {}};
    return fsops::checkCopySource(foto, name);
}

void Report::line(std::string_view message) const {
    if (hasControlCharacters(message))
        m_log(printable(message));
    else
        m_log(message);
}

void Report::path(const char* prefix, std::string_view name) const {
    // The prefixes are the tool's own and the folder's path is checked once: only the name is left to check.
    const bool printable = m_fotoPrefixPrintable && !hasControlCharacters(name);
    if (printable && m_pathLog) {
        m_pathLog(leadFor(prefix), name);
        return;
    }
    m_line.assign(prefix).append(m_fotoPrefix).append(name);
    if (printable)
        m_log(m_line);
    else
        line(m_line);
}

const std::string& Report::leadFor(const char* prefix) const {
    for (const Lead& lead : m_leads)
        if (lead.prefix == prefix)
            return lead.text;
    Lead& lead = m_leads[m_nextLead];
    m_nextLead = (m_nextLead + 1) % std::size(m_leads);
    lead.prefix = prefix;
    lead.text.assign(prefix).append(m_fotoPrefix);
    return lead.text;
}

void Report::setPictureDirectory(std::string prefix) {
    m_fotoPrefix = std::move(prefix);
    m_fotoPrefixPrintable = !hasControlCharacters(m_fotoPrefix);
    for (Lead& lead : m_leads)
        lead = {};
}

std::string counted(long count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? singular : plural);
}

} // namespace cleanup
