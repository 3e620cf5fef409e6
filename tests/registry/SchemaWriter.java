// Writes golden records in the Confluent wire format (byte 0, the schema id as 4 big-endian bytes,
// then the payload) with the Apache Kafka Java producer, one topic per schema kind, and what each
// record holds as JSON beside them, for the tests of schema-registry decoding:
//
//   java -cp "<registry libs>/*" SchemaWriter.java BOOTSTRAP REGISTRY_URL TOPIC_PREFIX OUT_DIR
//
// REGISTRY_URL is the Confluent-compatible base URL that tests/registry/registry start prints
// (http://127.0.0.1:P/apis/ccompat/v7); the libs are those of tests/registry/registry libs.
// Topics (one partition each, made if missing): PREFIX-avro, PREFIX-protobuf, PREFIX-json.
// OUT_DIR/avro.jsonl, protobuf.jsonl, json.jsonl: one line a record, in offset order,
//   {"offset":N,"subject":"...","id":SCHEMA_ID,"expected":<the record's value as JSON>}
// and for Protobuf also "message" (the full name) and "indexes" (the message-index path).
//
// tests/registry/golden/ holds what this writes with the prefix "golden" into a freshly started
// registry (the schema ids are then 1 to 8, in the order of registration below; content that is
// already registered, under any subject, keeps its id).
//
// Every schema is registered first through the Confluent-compatible API, each under a subject
// of its own, so that the subjects, versions and references are known to the tests:
//   PREFIX-avro-money              zq.shared.Money, a named type other schemas refer to
//   PREFIX-avro-value              zq.avro.Everything (nested record, enum, array, map, unions,
//                                  bytes, fixed, decimal, date, timestamp-millis, uuid)
//   PREFIX-avro-payment-value      zq.avro.Payment, which uses zq.shared.Money by reference
//   PREFIX-protobuf-common         zq/common/common.proto (package zq.common)
//   PREFIX-protobuf-value          main.proto: imports zq/common/common.proto by reference (the
//                                  reference's name is the import's path) and
//                                  google/protobuf/timestamp.proto (well known: no reference)
//   PREFIX-json-address            address.json
//   PREFIX-json-value              an order: nested object, array of objects
//   PREFIX-json-shipment-value     a shipment whose "to" is a $ref to address.json
//
// Avro and JSON Schema values are made by Apicurio's serializers (AvroKafkaSerializer,
// JsonSchemaKafkaSerializer) set to the Confluent framing: apicurio.registry.as-confluent=true
// (the 4-byte id), headers.enabled=false (the id goes in the value, not in headers), use-id=
// contentId (the id the ccompat API calls the schema id), and the subject as explicit artifact
// with find-latest. Apicurio 2.x's Protobuf serializer cannot write the Confluent framing: it
// puts a length-delimited message of its own (the type's name) where the message-index list
// belongs. So Protobuf values are made here: protobuf-java's DynamicMessage from the registered
// text (parsed by Apicurio's FileDescriptorUtils), framed as 0, id, the zigzag varint index list
// (a lone 0 for [0]), then the message.
//
// The JSON of a value ("expected") is its natural JSON:
//   Avro: records as objects, enums as their symbol, unions as the plain value (null or the
//   branch's value, with no branch name), bytes and fixed as base64 (standard alphabet, padded),
//   decimal as a decimal string ("12.34", all of its scale's digits), date as "YYYY-MM-DD",
//   timestamp-millis as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, always three digits of milliseconds),
//   uuid as its string, long as a JSON number.
//   Protobuf: protobuf's own JSON mapping (JsonFormat) with the field names of the .proto
//   (preservingProtoFieldNames): int64/uint64 as strings, enums by name, bytes as base64,
//   Timestamp as RFC 3339, and fields holding their default value left out, as that mapping does.
//   JSON Schema: the JSON itself.
// Each case below is written as that JSON and turned into the value from it, so the expected
// JSON is the case itself and not the output of the code that tests read back with.

import java.io.ByteArrayOutputStream;
import java.math.BigDecimal;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.time.LocalDate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Properties;
import java.util.Set;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.ObjectNode;
import com.google.protobuf.Descriptors;
import com.google.protobuf.DynamicMessage;
import com.google.protobuf.util.JsonFormat;
import io.apicurio.registry.serde.SerdeConfig;
import io.apicurio.registry.serde.avro.AvroKafkaSerializer;
import io.apicurio.registry.serde.jsonschema.JsonSchemaKafkaSerializer;
import io.apicurio.registry.utils.protobuf.schema.FileDescriptorUtils;
import org.apache.avro.Conversions;
import org.apache.avro.LogicalTypes;
import org.apache.avro.Schema;
import org.apache.avro.generic.GenericData;
import org.apache.avro.generic.GenericRecord;
import org.apache.kafka.clients.admin.Admin;
import org.apache.kafka.clients.admin.NewTopic;
import org.apache.kafka.clients.producer.KafkaProducer;
import org.apache.kafka.clients.producer.ProducerRecord;
import org.apache.kafka.clients.producer.RecordMetadata;
import org.apache.kafka.common.header.internals.RecordHeaders;
import org.apache.kafka.common.serialization.ByteArraySerializer;
import org.apache.kafka.common.serialization.Serializer;

public class SchemaWriter {
  static final ObjectMapper JSON = new ObjectMapper();

  static final String MONEY_AVSC = """
      {"type":"record","name":"Money","namespace":"zq.shared","fields":[
        {"name":"currency","type":"string"},
        {"name":"cents","type":"long"}]}""";

  static final String EVERYTHING_AVSC = """
      {"type":"record","name":"Everything","namespace":"zq.avro","fields":[
        {"name":"id","type":{"type":"string","logicalType":"uuid"}},
        {"name":"kind","type":{"type":"enum","name":"Kind","symbols":["SMALL","LARGE"]}},
        {"name":"address","type":{"type":"record","name":"Address","fields":[
          {"name":"street","type":"string"},{"name":"zip","type":"int"}]}},
        {"name":"tags","type":{"type":"array","items":"string"}},
        {"name":"scores","type":{"type":"map","values":"int"}},
        {"name":"note","type":["null","string"],"default":null},
        {"name":"shape","type":[
          {"type":"record","name":"Circle","fields":[{"name":"radius","type":"double"}]},
          {"type":"record","name":"Square","fields":[{"name":"side","type":"float"}]}]},
        {"name":"raw","type":"bytes"},
        {"name":"tag4","type":{"type":"fixed","name":"Tag4","size":4}},
        {"name":"price","type":{"type":"bytes","logicalType":"decimal","precision":10,"scale":2}},
        {"name":"day","type":{"type":"int","logicalType":"date"}},
        {"name":"at","type":{"type":"long","logicalType":"timestamp-millis"}},
        {"name":"count","type":"long"},
        {"name":"flag","type":"boolean"}]}""";

  static final String PAYMENT_AVSC = """
      {"type":"record","name":"Payment","namespace":"zq.avro","fields":[
        {"name":"payer","type":"string"},
        {"name":"amount","type":"zq.shared.Money"}]}""";

  // The key of every Avro record, written by the key serializer under a subject of its own.
  static final String ORDER_KEY_AVSC = """
      {"type":"record","name":"OrderKey","namespace":"zq.avro","fields":[
        {"name":"order","type":"string"},{"name":"shard","type":"int"}]}""";

  static final String COMMON_PROTO = """
      syntax = "proto3";
      package zq.common;

      message Money {
        string currency = 1;
        int64 cents = 2;
      }
      """;

  // Header comes first, so an Event's index path is [1] and an Event.Item's [1, 0].
  static final String MAIN_PROTO = """
      syntax = "proto3";
      package zq.proto;

      import "google/protobuf/timestamp.proto";
      import "zq/common/common.proto";

      message Header {
        string source = 1;
      }

      message Event {
        enum Level {
          LEVEL_UNSPECIFIED = 0;
          INFO = 1;
          WARN = 2;
        }
        message Item {
          string sku = 1;
          int32 qty = 2;
        }
        int64 id = 1;
        uint64 big = 2;
        Level level = 3;
        Item item = 4;
        repeated Item items = 5;
        repeated string tags = 6;
        map<string, int32> counts = 7;
        oneof choice {
          string text = 8;
          int32 number = 9;
        }
        google.protobuf.Timestamp at = 10;
        zq.common.Money total = 11;
        bytes blob = 12;
        double ratio = 13;
        bool ok = 14;
        sint64 delta = 15;
      }
      """;

  static final String ADDRESS_JSON_SCHEMA = """
      {"$id":"https://zelquarin.test/address.json","type":"object",
       "properties":{"street":{"type":"string"},"zip":{"type":"integer"}},
       "required":["street"]}""";

  static final String ORDER_JSON_SCHEMA = """
      {"$schema":"http://json-schema.org/draft-07/schema#","title":"Order","type":"object",
       "properties":{
         "id":{"type":"integer"},
         "customer":{"type":"object","properties":{
           "name":{"type":"string"},"vip":{"type":"boolean"}}},
         "items":{"type":"array","items":{"type":"object","properties":{
           "sku":{"type":"string"},"qty":{"type":"integer"},"price":{"type":"number"}}}},
         "note":{"type":["string","null"]}},
       "required":["id"]}""";

  static final String SHIPMENT_JSON_SCHEMA = """
      {"$schema":"http://json-schema.org/draft-07/schema#","title":"Shipment","type":"object",
       "properties":{"to":{"$ref":"https://zelquarin.test/address.json"},"weight":{"type":"number"}}}""";

  // The records of each topic, in the order written: the subject's suffix, then the value.
  static final String[][] AVRO_CASES = {
    {"value", """
        {"id":"0b4e0c3a-8a53-4d59-9a0c-2f1f6c1d7e01","kind":"SMALL",
         "address":{"street":"Main St 1","zip":12345},"tags":["a","b"],"scores":{"x":1,"y":-2},
         "note":null,"shape":{"radius":1.5},"raw":"AAEC/w==","tag4":"3q2+7w==",
         "price":"12.34","day":"2024-01-02","at":"2024-01-02T03:04:05.678Z",
         "count":9007199254740993,"flag":true}"""},
    {"value", """
        {"id":"9d2a8c44-0000-4000-8000-000000000002","kind":"LARGE",
         "address":{"street":"Ünïcødé 中文","zip":0},"tags":[],"scores":{},
         "note":"a note","shape":{"side":2.5},"raw":"","tag4":"AAAAAA==",
         "price":"-0.05","day":"1970-01-01","at":"1970-01-01T00:00:00.000Z",
         "count":-1,"flag":false}"""},
    {"payment-value", """
        {"payer":"alice","amount":{"currency":"EUR","cents":1999}}"""},
    {"value", """
        {"id":"00000000-0000-0000-0000-000000000000","kind":"SMALL",
         "address":{"street":"","zip":-1},"tags":["only"],"scores":{"k":2147483647},
         "note":"","shape":{"radius":-0.25},"raw":"/w==","tag4":"AQIDBA==",
         "price":"99999999.99","day":"2099-12-31","at":"2262-04-11T23:47:16.854Z",
         "count":0,"flag":true}"""},
  };

  // The message's name in main.proto, then its value as protobuf's JSON.
  static final String[][] PROTOBUF_CASES = {
    {"zq.proto.Event", """
        {"id":"-9007199254740993","big":"18446744073709551615","level":"WARN",
         "item":{"sku":"s-1","qty":3},"items":[{"sku":"a","qty":1},{"sku":"b"}],
         "tags":["x","y"],"counts":{"one":1,"minus":-1},"text":"chosen text",
         "at":"2024-01-02T03:04:05.678Z","total":{"currency":"EUR","cents":"1999"},
         "blob":"AAEC/w==","ratio":0.5,"ok":true,"delta":"-5"}"""},
    {"zq.proto.Header", """
        {"source":"sensor-7"}"""},
    {"zq.proto.Event.Item", """
        {"sku":"nested","qty":-7}"""},
    {"zq.proto.Event", """
        {"id":"1","number":0,"at":"1970-01-01T00:00:00Z"}"""},
    {"zq.proto.Header", """
        {}"""},
  };

  static final String[][] JSON_CASES = {
    {"value", """
        {"id":1,"customer":{"name":"Ada","vip":true},
         "items":[{"sku":"a-1","qty":2,"price":9.5},{"sku":"b-2","qty":1,"price":100}],
         "note":null}"""},
    {"shipment-value", """
        {"to":{"street":"Harbour Rd 9","zip":4711},"weight":12.25}"""},
    {"value", """
        {"id":2,"customer":{"name":"中文 \\"quoted\\""},"items":[],"note":"rush"}"""},
  };

  static HttpClient http = HttpClient.newHttpClient();
  static String registry;

  // Registers a schema under a subject through the Confluent-compatible API; returns its id.
  static int register(String subject, String type, String schema, List<Map<String, Object>> refs)
      throws Exception {
    Map<String, Object> body = new LinkedHashMap<>();
    body.put("schema", schema);
    body.put("schemaType", type);
    if (!refs.isEmpty()) body.put("references", refs);
    var request = HttpRequest.newBuilder(URI.create(registry + "/subjects/" + subject + "/versions"))
        .header("Content-Type", "application/vnd.schemaregistry.v1+json")
        .POST(HttpRequest.BodyPublishers.ofString(JSON.writeValueAsString(body))).build();
    var response = http.send(request, HttpResponse.BodyHandlers.ofString());
    if (response.statusCode() != 200) {
      throw new IllegalStateException("registering " + subject + ": " + response.statusCode()
          + " " + response.body());
    }
    return JSON.readTree(response.body()).get("id").asInt();
  }

  static Map<String, Object> ref(String name, String subject) {
    return Map.of("name", name, "subject", subject, "version", 1);
  }

  static Map<String, Object> serdeConfig(String subject) {
    Map<String, Object> config = new HashMap<>();
    // The serializers talk to Apicurio's own API; the ccompat base sits beside it.
    config.put(SerdeConfig.REGISTRY_URL, registry.replace("/apis/ccompat/v7", "/apis/registry/v2"));
    config.put(SerdeConfig.ENABLE_CONFLUENT_ID_HANDLER, "true");
    config.put(SerdeConfig.ENABLE_HEADERS, "false");
    config.put(SerdeConfig.USE_ID, "contentId");
    config.put(SerdeConfig.EXPLICIT_ARTIFACT_ID, subject);
    config.put(SerdeConfig.FIND_LATEST_ARTIFACT, "true");
    config.put(SerdeConfig.AUTO_REGISTER_ARTIFACT, "false");
    return config;
  }

  // --- natural JSON to Avro ---

  static Object toAvro(Schema schema, JsonNode node) {
    var logical = schema.getLogicalType();
    switch (schema.getType()) {
      case NULL:
        if (!node.isNull()) throw new IllegalArgumentException("not null: " + node);
        return null;
      case BOOLEAN:
        if (!node.isBoolean()) throw new IllegalArgumentException("not a boolean: " + node);
        return node.booleanValue();
      case INT:
        if (logical instanceof LogicalTypes.Date) return (int) LocalDate.parse(node.textValue()).toEpochDay();
        if (!node.canConvertToInt()) throw new IllegalArgumentException("not an int: " + node);
        return node.intValue();
      case LONG:
        if (logical instanceof LogicalTypes.TimestampMillis) {
          return Instant.parse(node.textValue()).toEpochMilli();
        }
        if (!node.canConvertToLong()) throw new IllegalArgumentException("not a long: " + node);
        return node.longValue();
      case FLOAT:
        if (!node.isNumber()) throw new IllegalArgumentException("not a number: " + node);
        return node.floatValue();
      case DOUBLE:
        if (!node.isNumber()) throw new IllegalArgumentException("not a number: " + node);
        return node.doubleValue();
      case STRING:
        if (!node.isTextual()) throw new IllegalArgumentException("not a string: " + node);
        return node.textValue();
      case BYTES:
        if (logical instanceof LogicalTypes.Decimal decimal) {
          var value = new BigDecimal(node.textValue()).setScale(decimal.getScale());
          return new Conversions.DecimalConversion().toBytes(value, schema, decimal);
        }
        return ByteBuffer.wrap(Base64.getDecoder().decode(node.textValue()));
      case FIXED:
        return new GenericData.Fixed(schema, Base64.getDecoder().decode(node.textValue()));
      case ENUM:
        return new GenericData.EnumSymbol(schema, node.textValue());
      case ARRAY: {
        List<Object> items = new ArrayList<>();
        for (JsonNode item : node) items.add(toAvro(schema.getElementType(), item));
        return new GenericData.Array<>(schema, items);
      }
      case MAP: {
        Map<String, Object> map = new LinkedHashMap<>();
        node.fields().forEachRemaining(e -> map.put(e.getKey(), toAvro(schema.getValueType(), e.getValue())));
        return map;
      }
      case UNION:
        // The plain value names no branch: the first branch it fits is the one.
        for (Schema branch : schema.getTypes()) {
          try {
            return toAvro(branch, node);
          } catch (RuntimeException doesNotFit) {
            // the next branch
          }
        }
        throw new IllegalArgumentException("no branch of " + schema + " fits " + node);
      case RECORD: {
        if (!node.isObject()) throw new IllegalArgumentException("not an object: " + node);
        Set<String> names = new java.util.HashSet<>();
        node.fieldNames().forEachRemaining(names::add);
        var record = new GenericData.Record(schema);
        for (Schema.Field field : schema.getFields()) {
          if (!names.remove(field.name())) throw new IllegalArgumentException("no " + field.name());
          record.put(field.name(), toAvro(field.schema(), node.get(field.name())));
        }
        if (!names.isEmpty()) throw new IllegalArgumentException("not fields of " + schema.getFullName() + ": " + names);
        return record;
      }
      default:
        throw new IllegalArgumentException("unhandled " + schema);
    }
  }

  // --- Protobuf framing ---

  static void writeZigzagVarint(ByteArrayOutputStream out, int value) {
    long v = ((long) value << 1) ^ (value >> 31);
    while ((v & ~0x7FL) != 0) {
      out.write((int) ((v & 0x7F) | 0x80));
      v >>>= 7;
    }
    out.write((int) v);
  }

  // The message's index path within its file: top-level position, then nested positions.
  static List<Integer> indexPath(Descriptors.Descriptor message) {
    List<Integer> path = new ArrayList<>();
    for (var d = message; d != null; d = d.getContainingType()) path.add(0, d.getIndex());
    return path;
  }

  static byte[] confluentFrame(int id, List<Integer> indexes, byte[] payload) {
    var out = new ByteArrayOutputStream();
    out.write(0);
    out.writeBytes(ByteBuffer.allocate(4).putInt(id).array());
    if (indexes.equals(List.of(0))) {
      out.write(0);  // the short form of [0]
    } else {
      writeZigzagVarint(out, indexes.size());
      for (int index : indexes) writeZigzagVarint(out, index);
    }
    out.writeBytes(payload);
    return out.toByteArray();
  }

  // --- topics and output ---

  static void ensureTopics(String bootstrap, List<String> topics) throws Exception {
    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    try (Admin admin = Admin.create(props)) {
      var existing = admin.listTopics().names().get();
      List<NewTopic> missing = new ArrayList<>();
      for (String topic : topics) {
        if (!existing.contains(topic)) missing.add(new NewTopic(topic, 1, (short) 1));
      }
      if (!missing.isEmpty()) admin.createTopics(missing).all().get();
    }
  }

  static String line(long offset, String subject, int id, JsonNode expected, Map<String, Object> extra)
      throws Exception {
    ObjectNode line = JSON.createObjectNode();
    line.put("offset", offset);
    line.put("subject", subject);
    line.put("id", id);
    extra.forEach((k, v) -> line.set(k, JSON.valueToTree(v)));
    line.set("expected", expected);
    return JSON.writeValueAsString(line);
  }

  static int schemaId(byte[] value) {
    if (value[0] != 0) throw new IllegalStateException("the value does not start with byte 0");
    return ByteBuffer.wrap(value, 1, 4).getInt();
  }

  public static void main(String[] args) throws Exception {
    if (args.length != 4) {
      System.err.println("usage: SchemaWriter BOOTSTRAP REGISTRY_URL TOPIC_PREFIX OUT_DIR");
      System.exit(2);
    }
    String bootstrap = args[0];
    registry = args[1].replaceAll("/+$", "");
    String prefix = args[2];
    Path out = Path.of(args[3]);
    Files.createDirectories(out);
    String avroTopic = prefix + "-avro", protoTopic = prefix + "-protobuf", jsonTopic = prefix + "-json";
    ensureTopics(bootstrap, List.of(avroTopic, protoTopic, jsonTopic));

    register(prefix + "-avro-money", "AVRO", MONEY_AVSC, List.of());
    register(prefix + "-avro-value", "AVRO", EVERYTHING_AVSC, List.of());
    register(prefix + "-avro-payment-value", "AVRO", PAYMENT_AVSC,
        List.of(ref("zq.shared.Money", prefix + "-avro-money")));
    register(prefix + "-avro-key", "AVRO", ORDER_KEY_AVSC, List.of());
    register(prefix + "-protobuf-common", "PROTOBUF", COMMON_PROTO, List.of());
    int protoId = register(prefix + "-protobuf-value", "PROTOBUF", MAIN_PROTO,
        List.of(ref("zq/common/common.proto", prefix + "-protobuf-common")));
    register(prefix + "-json-address", "JSON", ADDRESS_JSON_SCHEMA, List.of());
    register(prefix + "-json-value", "JSON", ORDER_JSON_SCHEMA, List.of());
    register(prefix + "-json-shipment-value", "JSON", SHIPMENT_JSON_SCHEMA,
        List.of(ref("https://zelquarin.test/address.json", prefix + "-json-address")));

    var avroParser = new Schema.Parser();
    avroParser.parse(MONEY_AVSC);
    var everything = new Schema.Parser().parse(EVERYTHING_AVSC);
    var payment = avroParser.parse(PAYMENT_AVSC);
    Map<String, Schema> avroSchemas = Map.of("value", everything, "payment-value", payment);

    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    props.put("key.serializer", ByteArraySerializer.class.getName());
    props.put("value.serializer", ByteArraySerializer.class.getName());
    props.put("enable.idempotence", "false");
    try (var producer = new KafkaProducer<byte[], byte[]>(props)) {
      // Avro
      Map<String, Serializer<Object>> avroSerializers = new HashMap<>();
      List<String> lines = new ArrayList<>();
      Serializer<Object> keySerializer = new AvroKafkaSerializer<>();
      keySerializer.configure(serdeConfig(prefix + "-avro-key"), true);
      var keySchema = new Schema.Parser().parse(ORDER_KEY_AVSC);
      for (String[] c : AVRO_CASES) {
        String subject = prefix + "-avro-" + c[0];
        var serializer = avroSerializers.computeIfAbsent(subject, s -> {
          Serializer<Object> it = new AvroKafkaSerializer<>();
          it.configure(serdeConfig(s), false);
          return it;
        });
        JsonNode expected = JSON.readTree(c[1]);
        var record = (GenericRecord) toAvro(avroSchemas.get(c[0]), expected);
        byte[] value = serializer.serialize(avroTopic, new RecordHeaders(), record);
        JsonNode keyData = JSON.readTree("{\"order\":\"o-" + lines.size() + "\",\"shard\":" + (lines.size() - 1) + "}");
        byte[] key = keySerializer.serialize(avroTopic, new RecordHeaders(), toAvro(keySchema, keyData));
        RecordMetadata meta = producer.send(new ProducerRecord<>(avroTopic, 0, key, value)).get();
        lines.add(line(meta.offset(), subject, schemaId(value), expected,
            Map.of("key", keyData, "keyId", schemaId(key))));
      }
      Files.write(out.resolve("avro.jsonl"), lines);

      // Protobuf
      var common = FileDescriptorUtils.protoFileToFileDescriptor(COMMON_PROTO,
          "common.proto", Optional.of("zq.common"), Map.of(), Map.of());
      var file = FileDescriptorUtils.protoFileToFileDescriptor(MAIN_PROTO, "main.proto",
          Optional.of("zq.proto"), Map.of("zq/common/common.proto", COMMON_PROTO),
          Map.of("zq/common/common.proto", common));
      lines = new ArrayList<>();
      var parser = JsonFormat.parser();
      var printer = JsonFormat.printer().preservingProtoFieldNames().omittingInsignificantWhitespace();
      for (String[] c : PROTOBUF_CASES) {
        String name = c[0];
        Descriptors.Descriptor type = file.findMessageTypeByName(name.substring("zq.proto.".length()).split("\\.")[0]);
        for (String nested : name.substring("zq.proto.".length()).split("\\.")) {
          if (!nested.equals(type.getName())) type = type.findNestedTypeByName(nested);
        }
        var builder = DynamicMessage.newBuilder(type);
        parser.merge(c[1], builder);
        var message = builder.build();
        var indexes = indexPath(type);
        byte[] value = confluentFrame(protoId, indexes, message.toByteArray());
        RecordMetadata meta = producer.send(new ProducerRecord<>(protoTopic, 0, null, value)).get();
        // Printed from the message, so that the line is the mapping's own form of the case.
        JsonNode expected = JSON.readTree(printer.print(message));
        Map<String, Object> extra = new LinkedHashMap<>();
        extra.put("message", type.getFullName());
        extra.put("indexes", indexes);
        lines.add(line(meta.offset(), prefix + "-protobuf-value", protoId, expected, extra));
      }
      Files.write(out.resolve("protobuf.jsonl"), lines);

      // JSON Schema
      Map<String, Serializer<Object>> jsonSerializers = new HashMap<>();
      lines = new ArrayList<>();
      for (String[] c : JSON_CASES) {
        String subject = prefix + "-json-" + c[0];
        var serializer = jsonSerializers.computeIfAbsent(subject, s -> {
          Serializer<Object> it = new JsonSchemaKafkaSerializer<>();
          it.configure(serdeConfig(s), false);
          return it;
        });
        JsonNode expected = JSON.readTree(c[1]);
        byte[] value = serializer.serialize(jsonTopic, new RecordHeaders(), expected);
        RecordMetadata meta = producer.send(new ProducerRecord<>(jsonTopic, 0, null, value)).get();
        lines.add(line(meta.offset(), subject, schemaId(value), expected, Map.of()));
      }
      Files.write(out.resolve("json.jsonl"), lines);
    }
  }
}
