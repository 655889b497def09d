# Writes the bytes of IN as a C++ array into OUT.
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUT} "// Generated from camsim.xml.\n#include \"Options.h\"\n\nnamespace brindle::camsim {\nnamespace {\nconst uint8_t kXml[] = {\n${_bytes}\n};\n}  // namespace\n\nconst std::vector<uint8_t>& BuiltinXml() {\n  static const std::vector<uint8_t> xml(kXml, kXml + sizeof kXml);\n  return xml;\n}\n\n}  // namespace brindle::camsim\n")
