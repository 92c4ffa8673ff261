# Writes the package's machine-readable copyright file: the product's header and the licence
# agreement's text as the licence paragraph. -DEULA=<eula.txt> -DOUT=<copyright>
file(READ "${EULA}" text)
string(REGEX REPLACE "\n+$" "" text "${text}")
# Every line of a licence text starts with a blank; an empty line is a blank and a dot.
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE "${OUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tessarine-desktop
Upstream-Contact: Tessarine Labs <desktop@tessarine.example.com>

Files: *
Copyright: 2024-2027 Tessarine Labs
License: Tessarine-EULA

License: Tessarine-EULA
 ${text}
")
