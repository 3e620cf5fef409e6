// Reads records in the Confluent wire format from partition 0 of a topic, from offset 0 or FROM, and
// prints each value as one line of JSON, for the tests that check that what the program encodes
// is readable by the Java side:
//
//   java -cp "<registry libs>/*" SchemaReader.java BOOTSTRAP REGISTRY_URL TOPIC FORMAT COUNT [FROM]
//
// FORMAT is avro, protobuf or json; REGISTRY_URL the Confluent-compatible base URL that
// tests/registry/registry start prints. Exits 1 when a record cannot be read (its offset and the
// error go to stderr, after the lines of the records before it), or when fewer than COUNT
// records arrive within 30 seconds.
//
// Avro and JSON Schema values are read by Apicurio's deserializers (AvroKafkaDeserializer,
// JsonSchemaKafkaDeserializer) set to the Confluent framing (apicurio.registry.as-confluent,
// headers off, ids as content ids). Apicurio 2.x's Protobuf deserializer expects a message of its
// own where the Confluent framing has the message-index list, and fails on the latter; so a
// Protobuf value is read here: the schema of its id and the schemas it references (recursively)
// from the ccompat API, parsed by Apicurio's FileDescriptorUtils, the index list followed to the
// message type, then protobuf-java's DynamicMessage.
//
// The lines are the natural JSON that tests/registry/SchemaWriter.java describes (Avro bytes and
// fixed as base64, decimal as a string, date as "YYYY-MM-DD", timestamp-millis as
// "YYYY-MM-DDTHH:MM:SS.mmmZ", unions as the plain value; Protobuf as JsonFormat with the .proto's
// field names; JSON Schema as the JSON itself).

import java.io.ByteArrayInputStream;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.net.URI;
import java.net.URLEncoder;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.time.Instant;
import java.time.LocalDate;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Properties;
import java.util.regex.Pattern;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;
import com.google.protobuf.CodedInputStream;
import com.google.protobuf.Descriptors;
import com.google.protobuf.DynamicMessage;
import com.google.protobuf.util.JsonFormat;
import io.apicurio.registry.serde.SerdeConfig;
import io.apicurio.registry.serde.avro.AvroKafkaDeserializer;
import io.apicurio.registry.serde.jsonschema.JsonSchemaKafkaDeserializer;
import io.apicurio.registry.utils.protobuf.schema.FileDescriptorUtils;
import org.apache.avro.LogicalTypes;
import org.apache.avro.Schema;
import org.apache.avro.generic.GenericData;
import org.apache.avro.generic.GenericFixed;
import org.apache.avro.generic.GenericRecord;
import org.apache.kafka.clients.consumer.ConsumerRecord;
import org.apache.kafka.clients.consumer.KafkaConsumer;
import org.apache.kafka.common.TopicPartition;
import org.apache.kafka.common.serialization.ByteArrayDeserializer;
import org.apache.kafka.common.serialization.Deserializer;

public class SchemaReader {
  static final ObjectMapper JSON = new ObjectMapper();
  static final JsonNodeFactory NODES = JsonNodeFactory.instance;
  static final DateTimeFormatter MILLIS =
      DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'").withZone(ZoneOffset.UTC);
  static final HttpClient HTTP = HttpClient.newHttpClient();
  static String registry;

  // --- Avro to natural JSON ---

  static byte[] bytesOf(ByteBuffer buffer) {
    var copy = buffer.duplicate();
    byte[] bytes = new byte[copy.remaining()];
    copy.get(bytes);
    return bytes;
  }

  static JsonNode fromAvro(Schema schema, Object value) {
    var logical = schema.getLogicalType();
    switch (schema.getType()) {
      case NULL:
        return NODES.nullNode();
      case BOOLEAN:
        return NODES.booleanNode((Boolean) value);
      case INT:
        if (logical instanceof LogicalTypes.Date) {
          var day = value instanceof LocalDate d ? d : LocalDate.ofEpochDay((Integer) value);
          return NODES.textNode(day.toString());
        }
        return NODES.numberNode((Integer) value);
      case LONG:
        if (logical instanceof LogicalTypes.TimestampMillis) {
          var at = value instanceof Instant i ? i : Instant.ofEpochMilli((Long) value);
          return NODES.textNode(MILLIS.format(at));
        }
        return NODES.numberNode((Long) value);
      case FLOAT:
        return NODES.numberNode((Float) value);
      case DOUBLE:
        return NODES.numberNode((Double) value);
      case STRING:
        return NODES.textNode(value.toString());
      case BYTES:
        if (logical instanceof LogicalTypes.Decimal decimal) {
          var number = value instanceof BigDecimal b ? b
              : new BigDecimal(new BigInteger(bytesOf((ByteBuffer) value)), decimal.getScale());
          return NODES.textNode(number.toPlainString());
        }
        return NODES.textNode(Base64.getEncoder().encodeToString(bytesOf((ByteBuffer) value)));
      case FIXED:
        return NODES.textNode(Base64.getEncoder().encodeToString(((GenericFixed) value).bytes()));
      case ENUM:
        return NODES.textNode(value.toString());
      case ARRAY: {
        ArrayNode array = NODES.arrayNode();
        for (Object item : (Iterable<?>) value) array.add(fromAvro(schema.getElementType(), item));
        return array;
      }
      case MAP: {
        ObjectNode object = NODES.objectNode();
        ((Map<?, ?>) value).forEach((k, v) -> object.set(k.toString(), fromAvro(schema.getValueType(), v)));
        return object;
      }
      case UNION: {
        int branch = GenericData.get().resolveUnion(schema, value);
        return fromAvro(schema.getTypes().get(branch), value);
      }
      case RECORD: {
        var record = (GenericRecord) value;
        ObjectNode object = NODES.objectNode();
        for (Schema.Field field : schema.getFields()) {
          object.set(field.name(), fromAvro(field.schema(), record.get(field.pos())));
        }
        return object;
      }
      default:
        throw new IllegalArgumentException("unhandled " + schema);
    }
  }

  // --- Protobuf in the Confluent framing ---

  static JsonNode get(String path) throws Exception {
    var response = HTTP.send(HttpRequest.newBuilder(URI.create(registry + path)).build(),
        HttpResponse.BodyHandlers.ofString());
    if (response.statusCode() != 200) {
      throw new IllegalStateException("GET " + path + ": " + response.statusCode() + " " + response.body());
    }
    return JSON.readTree(response.body());
  }

  static final Pattern PACKAGE = Pattern.compile("(?m)^\\s*package\\s+([\\w.]+)\\s*;");

  // The file descriptor of a schema text whose references are `refs`, building each referenced
  // file first; `texts` and `built` gather every file met, by the name it is imported as.
  static Descriptors.FileDescriptor protoFile(String name, String text, JsonNode refs,
      Map<String, String> texts, Map<String, Descriptors.FileDescriptor> built) throws Exception {
    for (JsonNode ref : refs) {
      String refName = ref.get("name").asText();
      if (built.containsKey(refName)) continue;
      var version = get("/subjects/" + URLEncoder.encode(ref.get("subject").asText(), StandardCharsets.UTF_8)
          + "/versions/" + ref.get("version").asText());
      String refText = version.get("schema").asText();
      var refRefs = version.has("references") ? version.get("references") : NODES.arrayNode();
      built.put(refName, protoFile(refName, refText, refRefs, texts, built));
      texts.put(refName, refText);
    }
    var matcher = PACKAGE.matcher(text);
    Optional<String> pkg = matcher.find() ? Optional.of(matcher.group(1)) : Optional.empty();
    // Apicurio's loader places a file under its package's directory itself: it wants the bare
    // file name.
    String fileName = name.substring(name.lastIndexOf('/') + 1);
    return FileDescriptorUtils.protoFileToFileDescriptor(text, fileName, pkg, new HashMap<>(texts),
        new HashMap<>(built));
  }

  static Map<Integer, Descriptors.FileDescriptor> protoFiles = new HashMap<>();

  static JsonNode readProtobuf(byte[] value) throws Exception {
    if (value == null || value.length < 5 || value[0] != 0) {
      throw new IllegalArgumentException("not in the Confluent framing");
    }
    int id = ByteBuffer.wrap(value, 1, 4).getInt();
    var file = protoFiles.get(id);
    if (file == null) {
      var schema = get("/schemas/ids/" + id);
      var refs = schema.has("references") ? schema.get("references") : NODES.arrayNode();
      file = protoFile("schema-" + id + ".proto", schema.get("schema").asText(), refs,
          new LinkedHashMap<>(), new LinkedHashMap<>());
      protoFiles.put(id, file);
    }
    var in = CodedInputStream.newInstance(value, 5, value.length - 5);
    int count = in.readSInt32();
    List<Integer> path = new ArrayList<>();
    if (count == 0) path.add(0);
    for (int i = 0; i < count; i++) path.add(in.readSInt32());
    Descriptors.Descriptor type = file.getMessageTypes().get(path.get(0));
    for (int index : path.subList(1, path.size())) type = type.getNestedTypes().get(index);
    var message = DynamicMessage.parseFrom(type, in);
    return JSON.readTree(JsonFormat.printer().preservingProtoFieldNames()
        .omittingInsignificantWhitespace().print(message));
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 5 || args.length > 6 || !List.of("avro", "protobuf", "json").contains(args[3])) {
      System.err.println("usage: SchemaReader BOOTSTRAP REGISTRY_URL TOPIC avro|protobuf|json COUNT [FROM]");
      System.exit(2);
    }
    String bootstrap = args[0];
    registry = args[1].replaceAll("/+$", "");
    String topic = args[2], format = args[3];
    int count = Integer.parseInt(args[4]);
    long from = args.length == 6 ? Long.parseLong(args[5]) : 0;

    Map<String, Object> serde = new HashMap<>();
    serde.put(SerdeConfig.REGISTRY_URL, registry.replace("/apis/ccompat/v7", "/apis/registry/v2"));
    serde.put(SerdeConfig.ENABLE_CONFLUENT_ID_HANDLER, "true");
    serde.put(SerdeConfig.ENABLE_HEADERS, "false");
    serde.put(SerdeConfig.USE_ID, "contentId");
    Deserializer<Object> deserializer = switch (format) {
      case "avro" -> new AvroKafkaDeserializer<>();
      case "json" -> new JsonSchemaKafkaDeserializer<>();
      default -> null;
    };
    if (deserializer != null) deserializer.configure(serde, false);

    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    props.put("key.deserializer", ByteArrayDeserializer.class.getName());
    props.put("value.deserializer", ByteArrayDeserializer.class.getName());
    props.put("enable.auto.commit", "false");
    int read = 0;
    try (var consumer = new KafkaConsumer<byte[], byte[]>(props)) {
      var partition = new TopicPartition(topic, 0);
      consumer.assign(List.of(partition));
      consumer.seek(partition, from);
      long deadline = System.currentTimeMillis() + 30_000;
      while (read < count && System.currentTimeMillis() < deadline) {
        for (ConsumerRecord<byte[], byte[]> record : consumer.poll(Duration.ofMillis(500))) {
          if (read == count) break;
          JsonNode json;
          try {
            json = switch (format) {
              case "avro" -> {
                var value = deserializer.deserialize(topic, record.headers(), record.value());
                yield fromAvro(((GenericRecord) value).getSchema(), value);
              }
              case "json" -> JSON.valueToTree(deserializer.deserialize(topic, record.headers(), record.value()));
              default -> readProtobuf(record.value());
            };
          } catch (Exception e) {
            System.out.flush();
            System.err.println("offset " + record.offset() + ": " + e);
            System.exit(1);
            return;
          }
          System.out.println(JSON.writeValueAsString(json));
          read++;
        }
      }
    }
    if (read < count) {
      System.err.println("read " + read + " of " + count + " records");
      System.exit(1);
    }
  }
}
