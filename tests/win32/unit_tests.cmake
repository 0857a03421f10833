# The unit tests that also run on Windows: those that need neither fork nor a pseudo-terminal,
# from tests/, and the Windows binding's own from tests/win32/.
set(ORV_WIN_UNIT_TESTS
  keyboard_test mouse_test screen_test dialog_test input_field_test
  member_codec_test member_encode_test
  con_keys_test win_files_test)
