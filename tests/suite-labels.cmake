# Run by CTest after a test program's tests are found (the package names the program in
# fw_labels_program): gives each of its tests one label by its suite and name. Labels add up, so a
# program labelled here has no label of its own.
#   browser: starts Chromium; render: renders a film, runs ffmpeg or a stress at length; fast: the rest.
set(fw_browser_tests
  "engine_test[.](Look[.]|Doctor[.]ThisMachine|Seekable[.]VideosTheBrowserCannotPlay)"
  "cli_test[.]LookDoctorCommand[.]"
  "media_test[.](PageFrame[.](PostersAndCovers|FailedOpenings|APosterGoesAhead)|MediaRoute[.](PicturesAndJSON|PagePictures))"
  "nle_test[.](PrepareBrowser|PagesRender|ClipVideoExport|NleExportJob)[.]")
set(fw_render_tests
  "engine_test[.](Render(Film|Colour|Video|Sound|Clear|Tools|Command)[.]|Seekable[.](KeyFrames|SlowVideos))"
  "exports_test[.]ExportKinds[.]"
  "ffmpeg_test[.](EncodeWith[.]RealFrames|Loudness[.](RealSound|SilentMix)|Mix[.](Real|HeavyGraph|ClipsFromSounds))"
  "studio_test[.]AgentMerge[.]PersonAndAgentWriting"
  "media_test[.](Probe[.]RealFiles|Loudness[.]Equals|Waveform[.]Equals|Poster[.]|Frame[.]MomentWidth)"
  "media_test[.](Previews[.]TheEngineRenders|Proxies[.](HeavyVideoGets|RouteAnswers|NeededProxy|FailedEncoding))"
  "gen_test[.](DownloadTest[.]ThePictureMayHold|SpeechOfTest[.])"
  "nle_test[.](Probe[.](RealFiles|TransparentWebM)|Prepare[.](SoundSegments|VideosTheVP9)|Stems[.]RealMix|MediaFiles[.]TranscodedTimecodes|PagesTrim[.])")
foreach(t IN LISTS ${fw_labels_program}_TESTS)
  set(label fast)
  foreach(kind render browser)
    foreach(pattern IN LISTS fw_${kind}_tests)
      if(t MATCHES "^${pattern}")
        set(label ${kind})
      endif()
    endforeach()
  endforeach()
  set_tests_properties(${t} PROPERTIES LABELS ${label})
endforeach()
