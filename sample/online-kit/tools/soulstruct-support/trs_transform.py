"""The kit's replacement for soulstruct-havok's trs_transform module (sample stand-in)."""
