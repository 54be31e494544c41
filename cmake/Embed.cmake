# Build-time embedding of files into the program (tools/embed.cpp).
add_executable(pembrix_embed ${PROJECT_SOURCE_DIR}/tools/embed.cpp)
target_link_libraries(pembrix_embed PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
target_compile_features(pembrix_embed PRIVATE cxx_std_20)
# The generator must not carry the sanitizers: it only runs at build time.
target_compile_options(pembrix_embed PRIVATE -fno-sanitize=all)
target_link_options(pembrix_embed PRIVATE -fno-sanitize=all)

# pembrix_embed_files(OUT_VAR SYMBOL FILE...): generates a source defining
# util::EmbeddedFile embedded::SYMBOL[] and embedded::SYMBOL_count, in the
# order the files are given; OUT_VAR receives the generated source's path.
function(pembrix_embed_files out_var symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND pembrix_embed files ${out} ${symbol} ${ARGN}
    DEPENDS pembrix_embed ${ARGN}
    COMMENT "Embedding ${symbol}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
