// Pieces of a doublecmd.xml as Double Commander 1.0.10 writes it, for the
// suites that edit one.
#pragma once

namespace vusk::test {

inline constexpr char kDoubleCmdHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n";
// Another plug-in's registration, which an edit must keep as it is.
inline constexpr char kZipPlugin[] =
    "      <WcxPlugin Enabled=\"True\">\n"
    "        <ArchiveExt>zip</ArchiveExt>\n"
    "        <Path>%commander_path%/plugins/wcx/zip/zip.wcx</Path>\n"
    "        <Flags>735</Flags>\n"
    "      </WcxPlugin>\n";

}  // namespace vusk::test
