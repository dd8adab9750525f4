# Test cases that cannot apply under Windows, by suite: each makes its fixture
# with, or compares against, a program of the Linux build machine that Windows
# does not have (ffmpeg, sox, lame, mpg123, oggenc). The suites' other cases
# run.
set(skip_test_adpcm_codec
  AdpcmCodec.AnyBlockAlignRoundTripsAndMatchesFfmpeg   # ffmpeg
  AdpcmCodec.EncoderIsAtLeastAsGoodAsSox                # sox
  AdpcmCodec.DecodesSoxFilesBitExactLikeFfmpeg)         # sox, ffmpeg
set(skip_test_effects
  Effects.EveryKindPlaysAsAnEffectWhatItPlaysAsMusic)   # oggenc
set(skip_test_mpeg_kind
  MpegKind.TwoPiecesOnTheBgmSlotsEachSoundAsAlone       # lame
  MpegKind.TonecatAgreesWithMpg123                      # mpg123
  MpegKind.BgmLoopRepeatsThePiecesOwnAudio              # lame
  MpegKind.EncodesFromOtherToolsAgreeWithMpg123)        # sox, lame, mpg123
set(skip_test_sound_source
  SourceTest.KindIsChosenByTheLastCharacter             # oggenc
  SourceTest.EveryKindServesItsHeaderThenItsPcm         # oggenc
  SourceTest.BlockAdpcmDecodesLikeFfmpegAndNearTheInput) # ffmpeg
set(skip_test_tonerun
  # TONE_DEBUG=1 before the command is a POSIX shell's; its name is Japanese
  # on the command line (below).
  Tonerun.FailedStartOfAJapaneseNameIsShownInUtf8UnderItsCall)
# Japanese file names on a tool's command line: the tools read their
# arguments in the system's ANSI code page on Windows, not as UTF-8 (a later
# stage gives them the wide command line).
set(skip_test_tonepack_names
  TonepackNames.ArchivesWithTheOldFoldingAreStillFound
  TonepackNames.SecondBytesKeepTheirCaseEverywhere)
