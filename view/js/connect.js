// The connection list and the cluster views of the open connection: opening, closing, editing
// and deleting connections; the topics, brokers and groups lists; topics and their partitions.
'use strict';

// The current connection's key and the current topic's name, or undefined.
function currentConnection() {
  const item = document.querySelector('#connect-list li.current');
  return item ? item.getAttribute('opt') : undefined;
}

function currentTopic() {
  const item = document.querySelector('#topics li.current');
  return item ? item.getAttribute('opt') : undefined;
}

function connectionItem(id) {
  return Array.from(document.querySelectorAll('#connect-list li')).find((li) => li.getAttribute('opt') === id);
}

function makeCurrent(item) {
  for (const other of item.parentElement.children) other.classList.toggle('current', other === item);
}

function icon(className) {
  const element = document.createElement('i');
  element.className = `ico ${className}`;
  return element;
}

// The content of a connection item: left icon, name, label, right icon.
function fillConnectionItem(item, key, name, label, connected) {
  item.setAttribute('opt', key);
  item.setAttribute('name', name);
  const left = icon('ico_left');
  if (connected) left.classList.add('connected');
  const heading = document.createElement('h4');
  heading.textContent = name;
  const paragraph = document.createElement('p');
  paragraph.textContent = label;
  item.replaceChildren(left, heading, paragraph, icon('ico_right'));
  return item;
}

function newConnectionItem(key, name, label) {
  return fillConnectionItem(document.createElement('li'), key, name, label, false);
}

// A connection saved under a name that is already listed replaces that item.
function addConnectionItem(key, name, label) {
  const existing = connectionItem(key);
  if (existing) {
    const connected = existing.querySelector('.ico_left.connected') !== null;
    fillConnectionItem(existing, key, name, label, connected);
  } else {
    document.getElementById('connect-list').append(newConnectionItem(key, name, label));
  }
}

async function createConnectList() {
  const list = JSON.parse(await view.GetConnectList()) || {};
  document.getElementById('connect-list').replaceChildren(
    ...Object.entries(list).map(([key, c]) => newConnectionItem(key, c.Name, c.Label)));
}

async function createConnect() {
  const result = await showDialog('create_connect.html', { id: '' }, { width: 500 });
  if (result === undefined) return;
  const saved = JSON.parse(result);
  addConnectionItem(saved.key, saved.name, saved.label);
}

function showCenter(open) {
  document.getElementById('frameset').classList.toggle('center-open', open);
  document.getElementById('splitter-center').hidden = !open;
}

// The panels of the right column start afresh for the connection being opened.
function resetPanels() {
  for (const id of ['viewer-loading', 'batch-loading']) {
    const bar = document.getElementById(id);
    bar.value = 0;
    bar.removeAttribute('busy');
  }
  document.getElementById('batch-file').value = '';
  document.getElementById('batch-plaintext').value = '';
  document.getElementById('debug-producer-key').value = '';
  document.getElementById('debug-producer-value').value = '';
  document.getElementById('debug-producer-info').textContent = '日志';
  document.querySelector('#consumer-data tbody').replaceChildren();
  document.querySelector('#data-list tbody').replaceChildren();
}

function openConnect(id, name) {
  startLoading('正在连接...');
  document.getElementById('mask').hidden = false;
  resetPanels();
  view.OpenConnect(id);
}

async function CB_openConnect(status, id = 0) {
  endLoading();
  if (status === 0) {
    await error('连接失败');
    return;
  }
  showCenter(true);
  const item = connectionItem(String(id));
  if (!item) return;
  item.querySelector('.ico_left').classList.add('connected');
  makeCurrent(item);
  view.CloseRole(String(id));
  await getTopics(String(id));
  await getBrokers(String(id));
  await getGroups(String(id));
  document.getElementById('connect-name').textContent = item.getAttribute('name');
}

async function closeConnect(element) {
  const id = element.getAttribute('opt');
  const item = connectionItem(id);
  if ((await view.CloseConnect(id)) !== 1) return;
  showCenter(false);
  const left = item && item.querySelector('.ico_left.connected');
  if (left) {
    left.classList.remove('connected');
    item.classList.remove('current');
    document.getElementById('mask').hidden = false;
  }
}

async function editConnect(element) {
  const result = await showDialog('create_connect.html', { id: element.getAttribute('opt') }, { width: 500 });
  const item = connectionItem(element.getAttribute('opt'));
  if (result === undefined || !item) return;
  const saved = JSON.parse(result);
  const connected = item.querySelector('.ico_left.connected') !== null;
  fillConnectionItem(item, saved.key, saved.name, saved.label, connected);
}

async function deleteConnect(element) {
  if ((await confirm('你确定要删除这个连接吗？', '删除')) !== 1) return;
  const id = element.getAttribute('opt');
  if ((await view.DeleteConnect(id)) === 1) {
    const item = connectionItem(id);
    if (item) item.remove();
  }
}

// ---- cluster views ----

function listItem(iconClass, text) {
  const item = document.createElement('li');
  if (iconClass) item.append(icon(iconClass), ' ');
  item.append(text);
  return item;
}

function topicItem(name) {
  const item = listItem('ico_topic', name);
  item.setAttribute('opt', name);
  return item;
}

async function getTopics(id) {
  const list = document.getElementById('topics');
  list.replaceChildren();
  const names = JSON.parse((await view.GetTopics(id)) ?? '[]') || [];
  list.replaceChildren(...names.map(topicItem));
}

async function getBrokers(id) {
  const list = document.getElementById('brokers');
  list.replaceChildren();
  const brokers = JSON.parse((await view.GetBrokers(id)) ?? '[]') || [];
  list.replaceChildren(...brokers.map((b) => listItem('ico_broker', `[${b.Id}] ${b.Addr}`)));
}

async function getGroups(id) {
  const list = document.getElementById('groups');
  list.replaceChildren();
  const text = await view.GetGroups(id);
  if (text === 'null') {
    list.replaceChildren(listItem(null, '当前kafka版本不支持此功能'));
    return;
  }
  const groups = JSON.parse(text ?? '[]') || [];
  list.replaceChildren(...groups.map((g) => listItem('ico_broker', g)));
}

async function getPartitions(id, topic) {
  const rows = JSON.parse((await view.GetPartitions(id, topic)) ?? '[]') || [];
  document.querySelector('#partitions tbody').replaceChildren(...rows.map((p) => {
    const row = document.createElement('tr');
    for (const cell of [p.Id, p.DataSize, p.OffsetOldest, p.OffsetNewest, p.Leader,
      (p.Replicas || []).join(',')]) {
      const td = document.createElement('td');
      td.textContent = String(cell);
      row.append(td);
    }
    return row;
  }));
}

async function openTopic(item) {
  if (currentTopic() === item.getAttribute('opt')) return;
  const id = currentConnection();
  if (id === undefined) {
    await error('未连接或连接已失效');
    return;
  }
  const topic = item.getAttribute('opt');
  await getPartitions(id, topic);
  view.CloseRole(id);
  document.querySelector('#data-list tbody').replaceChildren();
  makeCurrent(item);
  document.getElementById('topic-name').textContent = topic;
  document.getElementById('mask').hidden = true;
}

async function refreshPartition() {
  const id = currentConnection();
  if (id === undefined) {
    await error('未连接或连接已失效');
    return;
  }
  const topic = currentTopic();
  if (topic === undefined) {
    await error('topic读取失败');
    return;
  }
  await getPartitions(id, topic);
}

async function createTopic() {
  const id = currentConnection();
  if (id === undefined) {
    await error('未连接或连接已失效');
    return;
  }
  const name = await showDialog('create_topic.html', { id: 0, connectId: id }, { width: 400, height: 170 });
  if (name) document.getElementById('topics').prepend(topicItem(name));
}
