# The Ed25519 public key that signs updates, 64 hexadecimal characters. Release
# builds set it; without it the application never installs an update.
set(VORLANTA_UPDATE_PUBLIC_KEY "" CACHE STRING "Update public key (64 hex digits)")
if(VORLANTA_UPDATE_PUBLIC_KEY)
  target_compile_definitions(vorlanta_core PUBLIC VORLANTA_UPDATE_PUBLIC_KEY="${VORLANTA_UPDATE_PUBLIC_KEY}")
endif()
