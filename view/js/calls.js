// The page functions the native side calls by name (ViewCall): they stay global and forward to
// the tools. The messages they bring as JSON are parsed here, by the native module's parse.
// alert and confirm also stand in for the browser's blocking ones.
'use strict';

function alert(text) { return Zq.dialogs.alert(text); }
function warning(text) { return Zq.dialogs.warning(text); }
function error(text) { return Zq.dialogs.error(text); }
function errorBox(text) { return Zq.dialogs.errorBox(text); }
function confirm(text, caption) { return Zq.dialogs.confirm(text, caption); }

// status 1 with the connection's key, or 0 with the cause of the failure when one is known.
function CB_openConnect(status, detail) { return Zq.connections.opened(status, detail); }
function CB_testConnect(ok, text, request) { Zq.connections.tested(ok, text, request); }
// The connection doctor's steps as each ends, then its outcome, each naming the run.
function CB_doctorStep(step) { Zq.connections.doctorStep(Zq.native.parse(step, null)); }
function CB_doctorEnd(outcome) { Zq.connections.doctorEnd(Zq.native.parse(outcome, null)); }

function CB_viewInit(offsets) { Zq.viewer.began(Zq.native.parse(offsets, null)); }
function CB_viewerLoading(offset) { Zq.viewer.progress(offset); }
function CB_loadViewerData(message) { Zq.viewer.addRow(Zq.native.parse(message, null)); }
function CB_viewerLoadingClose() { Zq.viewer.loaded(); }
function CB_closeViewer() { Zq.viewer.stopped(); }

// A search's rows, progress and end, each naming the search it belongs to.
function CB_searchRows(rows) { Zq.find.rows(Zq.native.parse(rows, null)); }
function CB_searchProgress(state) { Zq.find.progress(Zq.native.parse(state, null)); }
function CB_searchEnd(state) { Zq.find.end(Zq.native.parse(state, null)); }

function CB_loadConsumerData(message) { Zq.debug.addMessage(Zq.native.parse(message, null)); }
function CB_closeConsumer() { Zq.debug.stopped(); }

function CB_batchInit(lines) { Zq.batch.began(lines); }
function CB_batchLoading(count) { Zq.batch.progress(count); }
function CB_batchFileSuccess() { return Zq.batch.fileWritten(); }
function CB_batchDataSuccess() { return Zq.batch.textWritten(); }
function CB_batchFailed() { Zq.batch.failed(); }
