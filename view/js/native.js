// The one script that talks to the native side through `view`, the bridge the engine defines in
// every frame. One function per native function the pages use; JSON answers arrive parsed.
// A native function that fails has already shown its error (errorBox) and answers undefined.
// The dialog pages reach these through their opener (parent.Zq.native).
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const bridge = window.view;

  // A JSON text from the native side as a value: `fallback` when there is none (a failed native
  // function) or it says null.
  function parse(text, fallback) {
    if (typeof text !== 'string') return fallback;
    return JSON.parse(text) ?? fallback;
  }

  Zq.native = {
    parse,

    // The configuration file and the skin.
    config: async () => parse(await bridge.GetConfig(), {}),
    setSkin: (name) => bridge.SetSkin(name),
    // The saved language of the interface: 'zh' or 'en'.
    language: async () => String(await bridge.GetLanguage()),
    setLanguage: (language) => bridge.SetLanguage(language),
    inputConfig: (path) => bridge.InputConfig(path),
    outputConfig: (path) => bridge.OutputConfig(path),

    // Saved connections. createConnect answers the saved connection's key ('' or undefined when
    // it was not saved); the others answer 1 when done.
    connectList: async () => parse(await bridge.GetConnectList(), {}),
    connectInfo: async (id) => parse(await bridge.GetConnectInfo(id), null),
    createConnect: (id, form) => bridge.CreateConnect(id, JSON.stringify(form)),
    openConnect: (id) => bridge.OpenConnect(id),
    closeConnect: (id) => bridge.CloseConnect(id),
    deleteConnect: (id) => bridge.DeleteConnect(id),
    closeRole: (id) => bridge.CloseRole(id),

    // How saved connections reach their clusters. testConnect answers 1 when the test has
    // started; its outcome comes later through CB_testConnect, named by the request given. connectSecurity never holds a
    // password; connectMarks names the secured and the read-only connections ({ Secured, ReadOnly }
    // of each, true or left out); missingSecrets names the passwords
    // ('sasl', 'key', 'registry') to ask for before the connection opens, which setSessionSecret keeps for
    // this run.
    testConnect: (id, form, request) => bridge.TestConnect(id, JSON.stringify(form), request),
    // The connection doctor: the dialog's form (null: the saved connection as it opens), run step
    // by step in the background; answers { request } once started, and the steps come through
    // CB_doctorStep and CB_doctorEnd, each naming the request.
    diagnoseConnect: async (request, id, form) =>
      parse(await bridge.DiagnoseConnect(JSON.stringify({ request, connection: id, form })), undefined),
    connectSecurity: async (id) => parse(await bridge.GetConnectSecurity(id), null),
    // The saved schema registry ({ Url, User, CaFile, VerifyHost }; Url '' when there is none),
    // never its password.
    connectRegistry: async (id) => parse(await bridge.GetConnectRegistry(id), null),
    connectMarks: async () => parse(await bridge.GetConnectMarks(), {}),
    missingSecrets: async (id) => parse(await bridge.GetMissingSecrets(id), []),
    setSessionSecret: (id, kind, value) => bridge.SetSessionSecret(id, kind, value),

    // The open connection's cluster.
    topics: async (id) => parse(await bridge.GetTopics(id), []),
    brokers: async (id) => parse(await bridge.GetBrokers(id), []),
    // null when the cluster's Kafka version cannot list groups.
    groups: async (id) => {
      const text = await bridge.GetGroups(id);
      return text === 'null' ? null : parse(text, []);
    },
    partitions: async (id, topic) => parse(await bridge.GetPartitions(id, topic), []),
    // A group's state, members and partitions with their lag; null when it could not be read.
    group: async (id, group) => parse(await bridge.GetGroup(id, group), null),
    // The topic's settings ({ Name, Value, Source, Default, Sensitive, ReadOnly }), or null.
    topicConfig: async (id, topic) => parse(await bridge.GetTopicConfig(id, topic), null),
    createTopic: (id, name) => bridge.CreateTopic(id, name),

    // The message viewer; viewerValue answers a row's whole value as text.
    openViewer: (id, topic, group, conditions) => bridge.OpenViewer(id, topic, group, conditions),
    closeViewer: () => bridge.CloseViewer(),
    viewerValue: async (partition, offset) => (await bridge.GetViewerData(partition, offset)) ?? '',
    outputViewerData: (path) => bridge.OutputViewerData(path),

    // Searches: each takes one JSON object and answers JSON text (see find.js); search and
    // searchContinue answer the search's partitions as resolved, before anything is read.
    search: (request) => bridge.Search(JSON.stringify(request)),
    searchContinue: (request) => bridge.SearchContinue(JSON.stringify({ request })),
    searchStop: () => bridge.SearchStop(),
    searchMessage: (partition, offset) => bridge.SearchMessage(JSON.stringify({ partition, offset })),
    searchExport: (path, format) => bridge.SearchExport(JSON.stringify({ path, format })),

    // Writes to the cluster, each with one JSON object and a JSON answer (undefined when it
    // failed, its error shown). A reset and an emptying are previewed first under a request name;
    // the apply writes exactly what that preview showed.
    groupResetPreview: async (request) => parse(await bridge.GroupResetPreview(JSON.stringify(request)), undefined),
    groupUndoPreview: async (request) => parse(await bridge.GroupUndoPreview(JSON.stringify(request)), undefined),
    groupResetApply: async (request) => parse(await bridge.GroupResetApply(JSON.stringify({ request })), undefined),
    groupResetSnapshots: async (connection, group) =>
      parse(await bridge.GroupResetSnapshots(JSON.stringify({ connection, group })), []),
    groupDeleteOffsets: async (connection, group, topic) =>
      parse(await bridge.GroupDeleteOffsets(JSON.stringify({ connection, group, topic })), undefined),
    groupDelete: async (connection, group) =>
      parse(await bridge.GroupDelete(JSON.stringify({ connection, group })), undefined),
    topicDelete: async (connection, topic, confirm) =>
      parse(await bridge.TopicDelete(JSON.stringify({ connection, topic, confirm })), undefined),
    topicAddPartitions: async (connection, topic, count) =>
      parse(await bridge.TopicAddPartitions(JSON.stringify({ connection, topic, count })), undefined),
    topicEmptyPreview: async (request) => parse(await bridge.TopicEmptyPreview(JSON.stringify(request)), undefined),
    topicEmptyApply: async (request) => parse(await bridge.TopicEmptyApply(JSON.stringify({ request })), undefined),
    topicSettingCheck: async (connection, topic, name, value) =>
      parse(await bridge.TopicSettingCheck(JSON.stringify({ connection, topic, name, value })), undefined),
    topicSettingApply: async (connection, topic, name, value) =>
      parse(await bridge.TopicSettingApply(JSON.stringify({ connection, topic, name, value })), undefined),

    // The debugging tools; produce answers where the message went, or null. `headers` is the
    // headers field's text; without it the message goes as it always has.
    produce: async (id, topic, key, value, headers = '') => parse(await (headers === ''
      ? bridge.OpenProducer(id, topic, key, value)
      : bridge.OpenProducerWithHeaders(id, topic, key, value, headers)), null),
    // The same, the value (JSON) written with a schema subject's latest schema.
    produceWithSchema: async (request) => parse(await bridge.ProduceWithSchema(JSON.stringify(request)), null),
    openConsumer: (id, topic, group) => bridge.OpenConsumer(id, topic, group),
    closeConsumer: () => bridge.CloseConsumer(),

    // The batch writer.
    writeText: (id, topic, text) => bridge.WriteText(id, topic, text),
    writeFile: (id, topic, path) => bridge.WriteFile(id, topic, path),

    // The engine's file dialog: the chosen path, or undefined; and where it proposes to save.
    selectFile: (options) => bridge.selectFile(options),
    documentsFolder: () => bridge.documentsFolder,
  };
})();
