# Appends FILE's SHA-256 to it, as 64 hexadecimal digits, for the demo kernel to check itself by.
file(SHA256 "${FILE}" digest)
file(APPEND "${FILE}" "${digest}")
