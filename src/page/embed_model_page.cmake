# Writes the model page file into a C++ source as a byte array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
     "// Generated from MODEL.APT at build time.\n"
     "#include \"page.h\"\n"
     "const char built_in_model_page[] = {${bytes} '\\0'};\n"
     "const std::size_t built_in_model_page_size = ${size};\n")
